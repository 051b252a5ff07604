// Sets or clears environment variables for one test and puts every one back as it was when the
// object ends, last change first. Not thread-safe: the environment is the process's.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // The same as set(name, value) on an empty ScopedEnv.
  ScopedEnv(const char* name, std::optional<std::string> value) { set(name, std::move(value)); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
  }

  // Sets `name` to `value`, or unsets it with nullopt.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    put(name, value);
  }
  // A null `value` unsets.
  void set(const char* name, const char* value) { set(name, value ? std::optional<std::string>(value) : std::nullopt); }

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corvane::testing
