// The host kind by two lower-case words: operating system and processor architecture.
#pragma once

#include <string>

namespace corvane {

struct Platform {
  std::string os;    // "linux", "darwin"
  std::string arch;  // "amd64", "arm64"

  // The words of the build target, fixed at compile time; asks the running system nothing.
  static Platform detect();

  // The full form "os-arch"; the system-only form is `os` itself.
  std::string as_string() const;

  friend bool operator==(const Platform&, const Platform&) = default;
};

}  // namespace corvane
