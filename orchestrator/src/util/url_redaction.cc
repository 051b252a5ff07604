#include "util/url_redaction.h"

#include <algorithm>

namespace corvane {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == '~' || c == '%';
}

// True when `authority` reads as a host and an optional port: a name, or an IPv6 address in
// brackets, then ":" and digits at most. Empty counts: there is nothing in it to hide.
bool looks_like_host(std::string_view authority) {
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    port = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (!std::all_of(host.begin(), host.end(), is_host_char)) return false;
    if (colon != std::string_view::npos) port = authority.substr(colon);
  }
  if (port.empty()) return true;
  return port.front() == ':' && std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string redact_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  const size_t authority_begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::string_view rest = url.substr(authority_begin);
  const size_t first_end = std::min(rest.find_first_of("/?#"), rest.size());
  size_t at = rest.substr(0, first_end).rfind('@');
  // Credentials may hold "/", "?" or "#" unescaped: then what comes before them is no host, or
  // they end in a query. The credentials reach up to the last "@" then; at worst more is left out.
  if (at == std::string_view::npos && first_end < rest.size() &&
      (rest[first_end] != '/' || !looks_like_host(rest.substr(0, first_end)))) {
    at = rest.rfind('@');
  }
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string out(url.substr(0, authority_begin));
  out += rest.substr(0, rest.find_first_of("?#"));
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
