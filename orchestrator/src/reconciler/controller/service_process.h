// Whether a running process belongs to a service: stop signals the holder of a service's port only
// when that holder is one of the service's own processes, never a stranger that took the port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace corvane {

// True when process `pid` works in the service's data directory (its working directory is
// data_dir/services/name) or runs a program from the service's download cache (its executable
// lies below cache_dir/services/name). Reads the /proc/PID/cwd and /proc/PID/exe links; a link
// that cannot be read, and a name that is not one plain path component, count as not the
// service's.
bool is_service_process(std::uint32_t pid, const std::filesystem::path& data_dir,
                        const std::filesystem::path& cache_dir, std::string_view name);

}  // namespace corvane
