#include "util/repeated_lines.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace corvane::log {
namespace {

struct ServiceLines {
  std::string identity;
  std::map<std::string, std::string, std::less<>> last;  // by kind
};

// A lasting failure as recorded: the record its end gives, and the form that tells it apart.
struct LastingFailure {
  EndedFailure ended;
  std::string form;
};

// Orders the failures by service, then kind, and finds one by a LineKey without copying its texts.
struct FailureOrder {
  using is_transparent = void;
  using Key = std::pair<std::string, std::string>;
  static std::pair<std::string_view, std::string_view> view(const Key& key) { return {key.first, key.second}; }
  static std::pair<std::string_view, std::string_view> view(LineKey key) { return {key.service, key.kind}; }
  template <class L, class R>
  bool operator()(const L& left, const R& right) const {
    return view(left) < view(right);
  }
};

struct Lines {
  std::mutex mu;
  std::map<std::string, ServiceLines, std::less<>> by_service;
  std::map<std::pair<std::string, std::string>, LastingFailure, FailureOrder> failures;  // by service and kind
  // failures.size(), written under mu: read without it, it lets the many ends asked for while no
  // failure is recorded (each service's, every pass) go by without the lock. An end is asked for
  // after the failure's record (in the same service's step), so its count is seen.
  std::atomic<std::size_t> failure_count{0};
};

std::pair<std::string, std::string> failure_key(LineKey key) {
  return {std::string(key.service), std::string(key.kind)};
}

// The lines of `service`, made when missing.
ServiceLines& lines_of(Lines& all, std::string_view service) {
  auto at = all.by_service.find(service);
  if (at == all.by_service.end()) at = all.by_service.emplace(std::string(service), ServiceLines{}).first;
  return at->second;
}

Lines& lines() {
  static Lines* all = new Lines;  // outlives every thread that logs at exit
  return *all;
}

}  // namespace

void note_instance(std::string_view service, std::string_view identity) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  ServiceLines& one = lines_of(all, service);
  if (one.identity == identity) return;
  one.identity.assign(identity);
  one.last.clear();
}

void forget_lines(std::string_view service) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  if (auto at = all.by_service.find(service); at != all.by_service.end()) all.by_service.erase(at);
}

void forget_line(LineKey key) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  auto service = all.by_service.find(key.service);
  if (service == all.by_service.end()) return;
  auto at = service->second.last.find(key.kind);
  if (at != service->second.last.end()) service->second.last.erase(at);
}

void forget_all_lines() {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  all.by_service.clear();
  all.failures.clear();
  all.failure_count.store(0);
}

std::optional<EndedFailure> end_failure(LineKey key) {
  Lines& all = lines();
  if (all.failure_count.load(std::memory_order_acquire) == 0) return std::nullopt;
  std::lock_guard lock(all.mu);
  auto at = all.failures.find(key);
  if (at == all.failures.end()) return std::nullopt;
  EndedFailure ended = std::move(at->second.ended);
  all.failures.erase(at);
  all.failure_count.store(all.failures.size(), std::memory_order_release);
  return ended;
}

void forget_failures_unless(std::string_view kind, const std::function<bool(std::string_view)>& keep) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  std::erase_if(all.failures,
                [&](const auto& entry) { return entry.first.second == kind && !keep(entry.first.first); });
  all.failure_count.store(all.failures.size(), std::memory_order_release);
}

std::string failure_form(std::string_view text) {
  std::string form;
  char quote = 0;  // the quote whose text is being left out
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        form.push_back(c);
        quote = 0;
      }
      continue;
    }
    if (c >= '0' && c <= '9') break;
    form.push_back(c);
    if (c == '\'' || c == '"') quote = c;
  }
  return form;
}

void failure_ended(std::string_view target, LineKey key, std::string_view what, std::string_view attempts) {
  if (std::optional<EndedFailure> ended = end_failure(key)) detail::write_failure_end(target, what, *ended, attempts);
}

namespace detail {

void write_failure_end(std::string_view target, std::string_view what, const EndedFailure& ended,
                       std::string_view attempts) {
  info(target, "{} no longer fails after {} {} (last: {})", what, ended.times, attempts, ended.message);
}

bool line_changed(LineKey key, const std::string& message) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  auto& last = lines_of(all, key.service).last;
  auto at = last.find(key.kind);
  if (at == last.end()) {
    last.emplace(std::string(key.kind), message);
    return true;
  }
  if (at->second == message) return false;
  at->second = message;
  return true;
}

bool failure_changed(LineKey key, const std::string& message, std::string_view form) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  auto at = all.failures.find(key);
  const bool added = at == all.failures.end();
  if (added) {
    at = all.failures.emplace(failure_key(key), LastingFailure{}).first;
    all.failure_count.store(all.failures.size(), std::memory_order_release);
  }
  LastingFailure& failure = at->second;
  ++failure.ended.times;
  failure.ended.message = message;
  if (!added && failure.form == form) return false;
  failure.form.assign(form);
  return true;
}

bool failure_changed(LineKey key, const std::string& message) { return failure_changed(key, message, message); }

bool write_failure(Level level, std::string_view target, LineKey key, std::string message, std::string_view form) {
  if (!failure_changed(key, message, form)) return false;
  if (enabled(level)) write(level, target, std::move(message));
  return true;
}

}  // namespace detail
}  // namespace corvane::log
