/*
 * Writes diagnostic lines to standard error when the environment asks for them, and prepares
 * command messages for such lines. traced_message measures the nesting before it parses, then uses
 * either the parsed object or the masked raw text.
 */
#include "shell/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::desktop {
namespace {

// The deepest nesting of arrays and objects in `text`, read as JSON text without recursion (brackets
// inside strings do not count).
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // For "[[]{}]" the depth runs 1, 2, 1, 2, 1, 0, so the deepest is 2.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool trace_enabled() {
  // Read once, at the first call; later changes of the environment have no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("CORVANE_BRIDGE_TRACE");
    return value && std::string_view(value) == "1";
  }();
  return enabled;
}

void trace(std::string_view line) {
  if (!trace_enabled()) return;
  // Built whole and written in one call, so that lines from several threads do not mix.
  const std::string text = "corvane-trace: " + std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string traced_message(std::string_view message, std::string_view token) {
  if (nesting_depth(message) <= kTracedDepth) {
    nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      parsed.erase("token");
      return clipped(parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kTracedBytes);
    }
  }
  // Masked before the cut, or a token straddling the limit would leave its first part in the
  // trace.
  const std::string masked = token.empty() ? std::string(message) : replace_all(message, token, "***");
  return clipped(escape_control_bytes(masked), kTracedBytes);
}

}  // namespace corvane::desktop
