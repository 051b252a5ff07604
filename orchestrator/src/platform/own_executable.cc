/*
 * Reads the /proc/self/exe link with the overload that reports through an error code, so a failure
 * becomes a Result, not an exception.
 */
#include "platform/own_executable.h"

#include <system_error>

namespace corvane::platform {

Result<std::filesystem::path> own_executable() {
  const std::filesystem::path link = "/proc/self/exe";
  std::error_code error;
  auto target = std::filesystem::read_symlink(link, error);
  if (error) return fail(CorvaneError::file_system(link, error.message()));
  return target;
}

}  // namespace corvane::platform
