// Lines that every reconcile pass would write again, word for word, while an instance stays as it
// is: a marker loaded, an instance adopted, a check passed. Each such line is written the first
// time and whenever its text changes, per service and kind, instead of once per pass; a new
// instance of the service lets every line be written once more. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "util/log.h"

namespace corvane::log {

// What a repeated line speaks of: its service, and which of that service's lines it is.
struct LineKey {
  std::string_view service;
  std::string_view kind;
};

// The instance that `service`'s lines now speak of (any text that tells instances apart). One that
// differs from the last noted forgets every line written for the service.
void note_instance(std::string_view service, std::string_view identity);
// Forgets the lines written for `service` (its instance is gone).
void forget_lines(std::string_view service);
// Forgets the line under `key` (what it said no longer holds: a check that passed has failed).
void forget_line(LineKey key);
// Forgets every line (a new log capture starts afresh).
void forget_all_lines();

namespace detail {
// Whether `message` differs from the last message under `key`; records it.
bool line_changed(LineKey key, const std::string& message);
}  // namespace detail

// An Info event, written only when its message differs from the last written under `key`.
template <class... A>
void info_on_change(std::string_view target, LineKey key, fmt::format_string<A...> f, A&&... a) {
  if (!enabled(Level::Info)) return;
  std::string message = detail::format(f, a...);
  if (detail::line_changed(key, message)) write(Level::Info, target, std::move(message));
}

}  // namespace corvane::log
