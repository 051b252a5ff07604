/*
 * Joins context and error text with a colon and a blank, then lets the caller's factory set the
 * kind.
 */
#include "util/error_context.h"

namespace corvane {

CorvaneError make_context_error(MessageError make, std::string_view context, std::string_view error_text) {
  std::string message;
  // The 2 is the length of the ": " separator.
  message.reserve(context.size() + 2 + error_text.size());
  message.append(context).append(": ").append(error_text);
  return make(std::move(message));
}

}  // namespace corvane
