/*
 * Turns errno numbers into text, using glibc's name and description lookups for one form and the
 * standard generic category for the other.
 */
#include "util/errno_text.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

namespace corvane {

std::string errno_text(int error_number) {
  const char* name = ::strerrorname_np(error_number);
  const char* description = ::strerrordesc_np(error_number);
  // glibc returns null for a number it does not know, and fmt::format must not be given a null C
  // string.
  if (name == nullptr || description == nullptr) {
    return fmt::format("errno {0}: Unknown error {0}", error_number);
  }
  return fmt::format("{}: {}", name, description);
}

std::string errno_description(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

}  // namespace corvane
