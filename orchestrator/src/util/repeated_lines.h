// Lines that every reconcile pass would write again, word for word, while an instance stays as it
// is: a marker loaded, an instance adopted, a check passed, and a pass's own lines (its start,
// discovery's summary). Each such line is written the first time and whenever its text changes,
// per service and kind, instead of once per pass; a new instance of the service lets every line
// be written once more.
//
// A failure that lasts (a download that fails, a missing program, a taken port) is met again by
// every pass: it is written when it first appears and whenever its text changes, counted each
// time it is met, and its end is written with that count (failure_on_change, end_failure). A
// failure whose text carries figures that change from one meeting to the next (a status, a count
// of bytes) is told apart by its form instead (failure_form, failure_of_form_on_change).
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/log.h"

namespace corvane::log {

// What a repeated line speaks of: its service, and which of that service's lines it is.
struct LineKey {
  std::string_view service;
  std::string_view kind;
};

// The service of the lines that are no service's own (a pass's start, discovery's summary).
inline constexpr std::string_view kNoService = "";

// The instance that `service`'s lines now speak of (any text that tells instances apart). One that
// differs from the last noted forgets every line written for the service.
void note_instance(std::string_view service, std::string_view identity);
// Forgets the lines written for `service` (its instance is gone).
void forget_lines(std::string_view service);
// Forgets the line under `key` (what it said no longer holds: a check that passed has failed).
void forget_line(LineKey key);
// Forgets every line (a new log capture starts afresh).
void forget_all_lines();

// A lasting failure that has ended: its last message and how many times it was met.
struct EndedFailure {
  std::string message;
  std::uint64_t times = 0;
};
// Forgets the failure under `key` and gives it; none when no failure is recorded there.
std::optional<EndedFailure> end_failure(LineKey key);
// Forgets, without a line, the failures of `kind` whose service `keep` refuses (services that are
// gone: one that comes back with the same failure has it written again).
void forget_failures_unless(std::string_view kind, const std::function<bool(std::string_view)>& keep);

// The part of a failure's text that tells what kind of failure it is: the text before its first
// digit, with what it quotes left out ("Service 'a' error: HTTP 404 Not Found from '...'" gives
// "Service '' error: HTTP "). The rest names the case: a status, a URL, a count of bytes.
std::string failure_form(std::string_view text);

namespace detail {
// Whether `message` differs from the last message under `key`; records it.
bool line_changed(LineKey key, const std::string& message);
// Counts one more meeting of the failure under `key` and records `message` as its last; whether
// the failure is new there (none recorded, or another `form`; the message itself without one).
bool failure_changed(LineKey key, const std::string& message, std::string_view form);
bool failure_changed(LineKey key, const std::string& message);
// failure_changed, and the message written at `level` when the failure is new; gives whether it is.
bool write_failure(Level level, std::string_view target, LineKey key, std::string message, std::string_view form);
// The INFO line of failure_ended.
void write_failure_end(std::string_view target, std::string_view what, const EndedFailure& ended,
                       std::string_view attempts);
}  // namespace detail

// An event at `level`, written only when its message differs from the last written under `key`.
template <class... A>
void on_change(Level level, std::string_view target, LineKey key, fmt::format_string<A...> f, A&&... a) {
  if (!enabled(level)) return;
  std::string message = detail::format(f, a...);
  if (detail::line_changed(key, message)) write(level, target, std::move(message));
}
template <class... A>
void info_on_change(std::string_view target, LineKey key, fmt::format_string<A...> f, A&&... a) {
  on_change(Level::Info, target, key, f, std::forward<A>(a)...);
}

// A failure met again: written at `level` when it is new under `key` or its message changed,
// counted every time. Gives whether it was written.
template <class... A>
bool failure_on_change(Level level, std::string_view target, LineKey key, fmt::format_string<A...> f, A&&... a) {
  std::string message = detail::format(f, a...);
  const std::string form = message;
  return detail::write_failure(level, target, key, std::move(message), form);
}
// The same, the failure being new only when it is another `form` than the one recorded (a text
// naming its kind, such as failure_form of its error): one lasting failure whose figures change
// is written once. Its end line gives its last message.
template <class... A>
bool failure_of_form_on_change(Level level, std::string_view target, LineKey key, std::string_view form,
                               fmt::format_string<A...> f, A&&... a) {
  return detail::write_failure(level, target, key, detail::format(f, a...), form);
}

// The end of the failure under `key`, if one is recorded: INFO "{what} no longer fails after {n}
// {attempts} (last: {its last message})".
void failure_ended(std::string_view target, LineKey key, std::string_view what, std::string_view attempts);
// The same, `what` formatted only when a failure is recorded: the call that every pass makes for
// every service formats nothing, and takes no lock while no failure is recorded at all.
template <class... A>
void failure_ended(std::string_view target, LineKey key, std::string_view attempts, fmt::format_string<A...> what,
                   A&&... a) {
  if (std::optional<EndedFailure> ended = end_failure(key)) {
    detail::write_failure_end(target, detail::format(what, a...), *ended, attempts);
  }
}

}  // namespace corvane::log
