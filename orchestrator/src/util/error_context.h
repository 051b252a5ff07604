// ErrorContext: turns any failed result whose error has a text form into a CorvaneError that carries
// a caller's context text in front of the error's own text.
//
//   auto delay = context(parse_something(text), CorvaneError::config,
//                        "Invalid restart delay configuration '" + text + "'");
//
// On success the value passes through unchanged. On failure the new error's message is
// "{context}: {error text}" (nothing trimmed; an empty context gives ": {error text}"), and its kind
// is the one the caller names by its factory (CorvaneError::config, ::network, ...): the words of
// neither text choose it.
#pragma once

#include <concepts>
#include <expected>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "util/error.h"

namespace corvane {

// A factory of the errors that carry a message alone (CorvaneError::config, ::network, ...).
using MessageError = CorvaneError (*)(std::string message);

// The error of kind `make` made from a context text and a failure's text form.
CorvaneError make_context_error(MessageError make, std::string_view context, std::string_view error_text);

// The text form of an error value: CorvaneError::to_string, a text as it is, std::error_code's
// message, a to_string() member, or else the value written to a stream.
template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_same_v<E, CorvaneError>) {
    return error.to_string();
  } else if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(error));
  } else if constexpr (std::is_same_v<E, std::error_code> || std::is_same_v<E, std::error_condition>) {
    return error.message();
  } else if constexpr (requires {
                         { error.to_string() } -> std::convertible_to<std::string>;
                       }) {
    return error.to_string();
  } else {
    static_assert(
        requires(std::ostream & os) { os << error; }, "the error type has no text form");
    std::ostringstream os;
    os << error;
    return os.str();
  }
}

// Result<T> from any std::expected<T, E> whose E has a text form.
template <class T, class E>
Result<T> context(std::expected<T, E> result, MessageError make, std::string_view context_text) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return fail(make_context_error(make, context_text, error_text(result.error())));
}

}  // namespace corvane
