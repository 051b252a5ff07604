// The orchestrator's event log: each event has a level, a target (the module path that wrote it,
// such as "corvane::manifest::manifest") and a message. Events go to spdlog (standard error by
// default); tests attach a CaptureSink to read them back.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Trace)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

// Texts that no event may show, such as the per-process secret: every occurrence in a message is
// written as "***", to every sink. A text registered twice must be removed twice. Thread-safe.
void add_secret(std::string secret);
void remove_secret(std::string_view secret);
// `text` with every registered secret replaced by "***".
std::string redact_secrets(std::string text);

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
