// TransientSecret: the per-process secret that manifest templates may use as
// {{HostTransientSecret}}.
//
// A random version-4 UUID in its 36-character lower-case text, drawn once per orchestrator. It is
// kept in memory only: never in the configuration or the history database. While an instance
// lives its text is registered with the event log, so every log line shows it as "***"
// (log::add_secret); formatting the object itself also gives "***". Only value() gives the text,
// for the manifest pipeline. Immutable after construction: share it freely between threads.
#pragma once

#include <fmt/format.h>

#include <string>

namespace corvane {

class TransientSecret {
 public:
  TransientSecret();  // draws a new secret from the system's random source
  ~TransientSecret();
  TransientSecret(const TransientSecret&) = delete;
  TransientSecret& operator=(const TransientSecret&) = delete;

  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

// The text form of a new random version-4 UUID: 8-4-4-4-12 lower-case hexadecimal digits.
std::string generate_transient_secret();

}  // namespace corvane

template <>
struct fmt::formatter<corvane::TransientSecret> : fmt::formatter<std::string_view> {
  auto format(const corvane::TransientSecret&, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("***", ctx);
  }
};
