// Keys of a manifest document that no field reads: a misspelt optional key (`healthcheck:`) would
// otherwise give its default without a word. While an UnreadKeys lives on a thread, the record
// readers of that thread note every key they pass over, by its path from the document's root
// ("services.worker.healthcheck"); without one they note nothing. Keys of maps that hold the
// user's own names (services, env, variants, runtime_config) are never unread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class UnreadKeys {
 public:
  UnreadKeys();  // collects on this thread until destroyed (collections nest: the inner one wins)
  ~UnreadKeys();
  UnreadKeys(const UnreadKeys&) = delete;
  UnreadKeys& operator=(const UnreadKeys&) = delete;

  // The paths noted so far, in document order.
  const std::vector<std::string>& keys() const { return keys_; }
  std::vector<std::string> take() { return std::move(keys_); }

 private:
  friend void note_unread_key(std::string_view key);
  std::vector<std::string> keys_;
  UnreadKeys* outer_;
};

// For the readers: the value under `key` is being read (it extends the path of what it holds).
class KeyScope {
 public:
  explicit KeyScope(std::string_view key);
  ~KeyScope();
  KeyScope(const KeyScope&) = delete;
  KeyScope& operator=(const KeyScope&) = delete;

 private:
  bool pushed_ = false;
};

// For the readers: `key` of the record being read is read by no field.
void note_unread_key(std::string_view key);

// WARN "Manifest keys that no field reads are ignored: {paths, comma-separated}" (target
// "corvane::manifest::manifest") when `keys` is not empty.
void warn_unread_keys(const std::vector<std::string>& keys);

}  // namespace corvane
