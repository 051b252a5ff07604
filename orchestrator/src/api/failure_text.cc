#include "api/failure_text.h"

namespace corvane::api {

std::string without_quoted_name(std::string text, std::string_view name) {
  const std::string quoted = "'" + std::string(name) + "'";
  for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 2)) {
    text.replace(at, quoted.size(), "''");
  }
  return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace corvane::api
