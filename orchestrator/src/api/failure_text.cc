#include "api/failure_text.h"

#include <vector>

namespace corvane::api {

std::string without_quoted_name(std::string text, std::string_view name) {
  std::string quoted(1, '\'');
  quoted.append(name).append(1, '\'');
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

bool contains_any_besides(std::string_view text, std::string_view name, std::initializer_list<std::string_view> words) {
  std::vector<std::size_t> names;  // where the name starts, overlapping occurrences included
  if (!name.empty()) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
      names.push_back(at);
  }
  // A word at [begin, end) is the name's when it meets an occurrence of the name that it does not
  // hold whole with more around it.
  auto within_name = [&](std::size_t begin, std::size_t end) {
    for (std::size_t n : names) {
      const std::size_t n_end = n + name.size();
      const bool meets = n < end && begin < n_end;
      const bool holds = begin <= n && n_end <= end && end - begin > name.size();
      if (meets && !holds) return true;
    }
    return false;
  };
  for (std::string_view w : words) {
    if (w.empty()) continue;
    for (std::size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + 1)) {
      if (!within_name(at, at + w.size())) return true;
    }
  }
  return false;
}

}  // namespace corvane::api
