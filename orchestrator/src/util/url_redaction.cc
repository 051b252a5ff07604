#include "util/url_redaction.h"

namespace corvane {

std::string redact_url(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority_begin = scheme_end + 3;
  const size_t authority_end = std::min(url.find('/', authority_begin), url.size());
  const std::string_view authority = url.substr(authority_begin, authority_end - authority_begin);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_begin));
  out += authority.substr(at + 1);
  out += url.substr(authority_end);
  return out;
}

}  // namespace corvane

namespace corvane {

std::string redact_query_strings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool skipping = false;
  for (char c : text) {
    const bool ends_word = c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '"';
    if (skipping && !ends_word) continue;
    skipping = false;
    if (c == '?' || c == '#') {
      skipping = true;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace corvane
