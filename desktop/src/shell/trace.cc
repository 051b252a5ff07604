#include "shell/trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::desktop {

bool trace_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("CORVANE_BRIDGE_TRACE");
    return value && std::string_view(value) == "1";
  }();
  return enabled;
}

void trace(std::string_view line) {
  if (!trace_enabled()) return;
  const std::string text = "corvane-trace: " + std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane::desktop
