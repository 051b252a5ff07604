/*
 * Carries each event from the templates of log.h to standard error and to the attached
 * CaptureSinks. write() first hides the registered secrets, then hands the line to spdlog if its
 * level reaches the minimum, then records the event in the attached sinks whatever its level. One
 * process-wide State, built by the first call that needs it, ties this together. Its counters are
 * read without a lock, so that calls skip the mutexes while there is no secret or no sink.
 */
#include "util/log.h"

#include "util/repeated_lines.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

#include "util/text.h"

namespace corvane::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The inverse of to_spdlog for its five levels; spdlog's critical and off also become Error.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

// The "%*" flag: the level in capitals, right-aligned to five columns (" INFO", "ERROR").
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(from_spdlog(msg.level));
    for (std::size_t i = name.size(); i < 5; ++i) dest.push_back(' ');
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a pattern formatter together with its custom flags; this one holds no state, so
  // a new one is equal.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Case does not matter: "debug" and "DEBUG" both give Level::Debug. Other words, such as
// "warning", give nullopt, and State then stays at Info.
std::optional<Level> level_from_text(std::string_view text) {
  for (Level l : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    if (iequals_ascii(text, level_name(l))) return l;
  }
  return std::nullopt;
}

// Process-wide log state, built at first use.
struct State {
  // A Level as its int value, Trace 0 to Error 4, so that levels compare by number.
  std::atomic<int> min_level;
  // The size of `sinks`, changed under sinks_mu but read without it.
  std::atomic<int> captures{0};
  std::shared_ptr<spdlog::logger> logger;
  std::mutex sinks_mu;
  // Not owned: a CaptureSink adds itself when built and takes itself out when destroyed.
  std::vector<CaptureSink*> sinks;
  std::atomic<int> secret_count{0};
  std::mutex secrets_mu;
  std::vector<std::string> secrets;

  State() {
    Level initial = Level::Info;
    if (const char* env = std::getenv("CORVANE_LOG")) {
      if (auto l = level_from_text(env)) initial = *l;
    }
    min_level = static_cast<int>(initial);
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag is added before the pattern that uses it is compiled. The Z is literal text, true
    // because the formatter works in UTC; %v is the "target: message" line that write() joins.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %v");
    sink->set_formatter(std::move(formatter));
    logger = std::make_shared<spdlog::logger>("corvane", std::move(sink));
    logger->set_level(spdlog::level::trace);  // the minimum level is applied before spdlog
  }
};

State& state() {
  // Never destroyed, so that events written during static destruction still have a logger.
  static State* s = new State;
  return *s;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void set_min_level(Level level) { state().min_level = static_cast<int>(level); }

// A capture opens every level, so that the log.h templates format and pass on even the events that
// write() then keeps from spdlog.
bool enabled(Level level) {
  State& s = state();
  return static_cast<int>(level) >= s.min_level.load(std::memory_order_relaxed) ||
         s.captures.load(std::memory_order_relaxed) > 0;
}

void add_secret(std::string secret) {
  // An empty text is found at every position, so redact_secrets would put in stars without end.
  if (secret.empty()) return;
  State& s = state();
  std::lock_guard lock(s.secrets_mu);
  s.secrets.push_back(std::move(secret));
  ++s.secret_count;
}

void remove_secret(std::string_view secret) {
  State& s = state();
  std::lock_guard lock(s.secrets_mu);
  if (auto it = std::find(s.secrets.begin(), s.secrets.end(), secret); it != s.secrets.end()) {
    s.secrets.erase(it);
    --s.secret_count;
  }
}

std::string redact_secrets(std::string text) {
  State& s = state();
  if (s.secret_count.load(std::memory_order_relaxed) == 0) return text;
  std::lock_guard lock(s.secrets_mu);
  for (const std::string& secret : s.secrets) {
    // The search goes on after the three stars just written; from `at` itself, a secret "***"
    // would be found again forever. With the secret "ab", "abab" becomes "***ab", then the search
    // from 3 finds the second copy and gives "******".
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

bool shows_secret(std::string_view text) {
  State& s = state();
  if (s.secret_count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(s.secrets_mu);
  return std::ranges::any_of(s.secrets, [text](const std::string& secret) { return text.contains(secret); });
}

void write(Level level, std::string_view target, std::string message) {
  State& s = state();
  message = redact_secrets(std::move(message));
  // Checked again here, since enabled() is also true when only a capture wants the event.
  if (static_cast<int>(level) >= s.min_level.load(std::memory_order_relaxed)) {
    std::string line;
    line.reserve(target.size() + 2 + message.size());
    line.append(target).append(": ").append(message);
    s.logger->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
  }
  if (s.captures.load(std::memory_order_relaxed) == 0) return;
  Event event{level, std::string(target), std::move(message)};
  // Held while recording, so that a sink's destructor, which needs the same mutex, waits until the
  // sink is no longer in use. record() takes the sink's own mutex inside this one and must not
  // write to the log itself.
  std::lock_guard lock(s.sinks_mu);
  for (CaptureSink* sink : s.sinks) sink->record(event);
}

CaptureSink::CaptureSink() {
  forget_all_lines();  // a capture sees the first writing of every line
  State& s = state();
  std::lock_guard lock(s.sinks_mu);
  s.sinks.push_back(this);
  ++s.captures;
}

CaptureSink::~CaptureSink() {
  State& s = state();
  std::lock_guard lock(s.sinks_mu);
  s.sinks.erase(std::find(s.sinks.begin(), s.sinks.end(), this));
  --s.captures;
}

// Gives a copy, so that the caller can walk it while other threads keep writing.
std::vector<Event> CaptureSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

bool CaptureSink::contains(Level level, std::string_view target, std::string_view message) const {
  std::lock_guard lock(mu_);
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Event& e) { return e.level == level && e.target == target && e.message == message; });
}

bool CaptureSink::contains_text(std::string_view text) const {
  std::lock_guard lock(mu_);
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Event& e) { return e.message.find(text) != std::string::npos; });
}

void CaptureSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

void CaptureSink::record(const Event& event) {
  std::lock_guard lock(mu_);
  events_.push_back(event);
}

}  // namespace corvane::log
