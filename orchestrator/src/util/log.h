// The orchestrator's event log: each event has a level, a target (the module path that wrote it,
// such as "corvane::manifest::manifest") and a message. Events go to spdlog (standard error by
// default); tests attach a CaptureSink to read them back.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/text.h"

namespace corvane::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

struct Event {
  Level level;
  std::string target;
  std::string message;
};

// Writes one event to every sink. Thread-safe.
void write(Level level, std::string_view target, std::string message);

// Events below this level are dropped before formatting (default Info; RUST_LOG-style
// CORVANE_LOG=debug in the environment lowers it at start).
void set_min_level(Level level);
bool enabled(Level level);

namespace detail {

// A log argument as the message shows it: formatted as the argument itself would be, then with its
// control bytes escaped (escape_control_bytes), so that a value from outside (a version, a name, a
// server's answer) can never start a line of its own. Numbers are passed as they are.
template <class T>
struct Escaped {
  const T& value;
};

template <class T>
inline constexpr bool kEscapes = !std::is_arithmetic_v<T> || std::is_same_v<T, char>;

template <class T>
decltype(auto) escaped(const T& value) {
  if constexpr (kEscapes<T>) {
    return Escaped<T>{value};
  } else {
    return value;
  }
}

// The message: our own format string (checked at the call) with every argument escaped.
template <class... A>
std::string format(fmt::string_view f, const A&... a) {
  return fmt::vformat(f, fmt::make_format_args(escaped(a)...));
}

}  // namespace detail

// Each call formats its message as fmt::format would, with every argument that is not a number
// escaped (detail::Escaped): the format string itself is kept as written.
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Trace)) write(Level::Trace, target, detail::format(f, a...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, target, detail::format(f, a...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info)) write(Level::Info, target, detail::format(f, a...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn)) write(Level::Warn, target, detail::format(f, a...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error)) write(Level::Error, target, detail::format(f, a...));
}

// Texts that no event may show, such as the per-process secret: every occurrence in a message is
// written as "***", to every sink. A text registered twice must be removed twice. Thread-safe.
void add_secret(std::string secret);
void remove_secret(std::string_view secret);
// `text` with every registered secret replaced by "***".
std::string redact_secrets(std::string text);
// Whether any registered secret occurs in `text`: a text that shows none may be sent as it is.
bool shows_secret(std::string_view text);

// Records every event written while it lives (all levels, whatever the minimum level), for tests.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Event> events() const;
  // True when an event of this level and target has exactly this message.
  bool contains(Level level, std::string_view target, std::string_view message) const;
  // True when some event's message contains this text.
  bool contains_text(std::string_view text) const;
  void clear();

  void record(const Event& event);  // called by write()

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace corvane::log

// Formats the wrapped value with the value's own formatter (its width and other options included)
// into a buffer, then writes that text with its control bytes escaped.
template <class T>
struct fmt::formatter<corvane::log::detail::Escaped<T>> {
  // Texts of every kind (std::string, C strings, character arrays) use the string formatter.
  using Inner = std::conditional_t<std::is_convertible_v<const T&, std::string_view>, std::string_view, T>;

  constexpr auto parse(format_parse_context& ctx) { return inner_.parse(ctx); }

  auto format(const corvane::log::detail::Escaped<T>& arg, format_context& ctx) const {
    memory_buffer text;
    format_context into(appender(text), ctx.args(), ctx.locale());
    if constexpr (std::is_same_v<Inner, T>) {
      inner_.format(arg.value, into);
    } else {
      inner_.format(Inner(arg.value), into);
    }
    const std::string shown = corvane::escape_control_bytes(std::string_view(text.data(), text.size()));
    return std::copy(shown.begin(), shown.end(), ctx.out());
  }

  mutable fmt::formatter<Inner> inner_;
};
