/*
 * Puts the exception that ended a detached task into words and logs it.
 */
#include "util/async/spawn_detached.h"

#include "util/log.h"

namespace corvane::async {

std::string exception_text(const std::exception_ptr& error) {
  try {
    // The pointer must not be null here; spawn_detached tests it before calling log_escaped.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

void log_escaped(std::string_view log_target, std::string_view what, const std::exception_ptr& error) noexcept {
  try {
    log::error(log_target, "{} failed: {}", what, exception_text(error));
  } catch (...) {
  }
}

}  // namespace corvane::async
