#include "manifest/unread_keys.h"

#include <fmt/format.h>

#include "util/log.h"

namespace corvane {
namespace {

thread_local UnreadKeys* collecting = nullptr;
thread_local std::vector<std::string> path;

}  // namespace

UnreadKeys::UnreadKeys() : outer_(collecting) { collecting = this; }

UnreadKeys::~UnreadKeys() { collecting = outer_; }

KeyScope::KeyScope(std::string_view key) {
  if (collecting == nullptr) return;
  path.emplace_back(key);
  pushed_ = true;
}

KeyScope::~KeyScope() {
  if (pushed_) path.pop_back();
}

void note_unread_key(std::string_view key) {
  if (collecting == nullptr) return;
  std::string full;
  for (const std::string& part : path) full.append(part).push_back('.');
  full.append(key);
  collecting->keys_.push_back(std::move(full));
}

void warn_unread_keys(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  log::warn("corvane::manifest::manifest", "Manifest keys that no field reads are ignored: {}", fmt::join(keys, ", "));
}

}  // namespace corvane
