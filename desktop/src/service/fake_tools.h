// For the tests of the service-manager layer: fake command-line clients put first on PATH, and a
// fresh HOME and XDG_CONFIG_HOME, for one test. Each fake is a small shell script that appends
// "{name} {arguments}" as one line to calls.log and then runs the body it was given.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace corvane::desktop::testing {

// Sets an environment variable for one scope and puts the old value back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class FakeTools {
 public:
  FakeTools()
      : path_("PATH", (dir_ / "bin").native() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
        home_("HOME", (dir_ / "home").native()),
        config_("XDG_CONFIG_HOME", (dir_ / "config").native()) {}

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path home() const { return dir_ / "home"; }

  // Writes the fake `name`; `body` is shell text run after the call is logged (its arguments are
  // "$@"); without an exit of its own the fake ends with status 0.
  void add(const std::string& name, const std::string& body = "") const {
    const auto file = dir_ / "bin" / name;
    corvane::testing::write_file(
        file, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log().native() + "'\n" + body + "\nexit 0\n");
    ::chmod(file.c_str(), 0755);
  }

  // The calls so far, one line each.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void clear_calls() const { std::filesystem::remove(log()); }

 private:
  std::filesystem::path log() const { return dir_ / "calls.log"; }

  corvane::testing::TempDir dir_;
  ScopedEnv path_, home_, config_;
};

}  // namespace corvane::desktop::testing
