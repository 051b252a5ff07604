// The updater's feed address: an endpoint template of the configuration with its "{{target}}" and
// "{{arch}}" filled in for the build that runs.
#pragma once

#include <string>
#include <string_view>

namespace corvane::desktop {

// The words of this build: "linux" and "x86_64" on 64-bit Intel Linux, "aarch64" on 64-bit ARM.
inline constexpr std::string_view kUpdateTarget = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view kUpdateArch = "aarch64";
#else
inline constexpr std::string_view kUpdateArch = "x86_64";
#endif

// `endpoint` with every "{{target}}" replaced by `target` and every "{{arch}}" by `arch`; nothing
// else changes (no other double-brace name is known, and none is removed).
std::string expand_update_endpoint(std::string_view endpoint, std::string_view target = kUpdateTarget,
                                   std::string_view arch = kUpdateArch);

}  // namespace corvane::desktop
