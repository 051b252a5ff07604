#include "util/repeated_lines.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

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

struct Lines {
  std::mutex mu;
  std::unordered_map<std::string, ServiceLines> by_service;
  std::map<std::pair<std::string, std::string>, LastingFailure, std::less<>> failures;  // by service and kind
};

std::pair<std::string, std::string> failure_key(LineKey key) {
  return {std::string(key.service), std::string(key.kind)};
}

Lines& lines() {
  static Lines* all = new Lines;  // outlives every thread that logs at exit
  return *all;
}

}  // namespace

void note_instance(std::string_view service, std::string_view identity) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  ServiceLines& one = all.by_service[std::string(service)];
  if (one.identity == identity) return;
  one.identity.assign(identity);
  one.last.clear();
}

void forget_lines(std::string_view service) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  all.by_service.erase(std::string(service));
}

void forget_line(LineKey key) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  auto service = all.by_service.find(std::string(key.service));
  if (service == all.by_service.end()) return;
  auto at = service->second.last.find(key.kind);
  if (at != service->second.last.end()) service->second.last.erase(at);
}

void forget_all_lines() {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  all.by_service.clear();
  all.failures.clear();
}

std::optional<EndedFailure> end_failure(LineKey key) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  auto at = all.failures.find(failure_key(key));
  if (at == all.failures.end()) return std::nullopt;
  EndedFailure ended = std::move(at->second.ended);
  all.failures.erase(at);
  return ended;
}

void forget_failures_unless(std::string_view kind, const std::function<bool(std::string_view)>& keep) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  std::erase_if(all.failures, [&](const auto& entry) { return entry.first.second == kind && !keep(entry.first.first); });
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
  if (std::optional<EndedFailure> ended = end_failure(key)) {
    info(target, "{} no longer fails after {} {} (last: {})", what, ended->times, attempts, ended->message);
  }
}

namespace detail {

bool line_changed(LineKey key, const std::string& message) {
  Lines& all = lines();
  std::lock_guard lock(all.mu);
  auto& last = all.by_service[std::string(key.service)].last;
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
  auto [at, added] = all.failures.try_emplace(failure_key(key));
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
