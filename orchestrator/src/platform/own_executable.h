// The running program's own executable file, for what is installed beside it.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace corvane::platform {

// The absolute path of this process's executable (/proc/self/exe). Fails with
// CorvaneError::FileSystem at /proc/self/exe carrying the reason, when the link cannot be read.
// Safe from any thread.
Result<std::filesystem::path> own_executable();

}  // namespace corvane::platform
