#include "manifest/platform.h"

namespace corvane {

namespace {

// The one place that maps the build target to the platform words.
#if defined(__APPLE__)
constexpr const char* kOs = "darwin";
#elif defined(__linux__)
constexpr const char* kOs = "linux";
#elif defined(_WIN32)
constexpr const char* kOs = "windows";
#elif defined(__FreeBSD__)
constexpr const char* kOs = "freebsd";
#else
#error "unsupported operating system"
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "arm64";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#else
#error "unsupported processor architecture"
#endif

}  // namespace

Platform Platform::detect() { return Platform{kOs, kArch}; }

std::string Platform::as_string() const { return os + "-" + arch; }

}  // namespace corvane
