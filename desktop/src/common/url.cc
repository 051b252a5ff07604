/*
 * Splits an absolute URL into scheme, host, port and an uninterpreted rest, and joins them again.
 * parse_url refuses forbidden bytes over the whole text first, then reads from left to right;
 * text() writes the parts back in the same order.
 */
#include "common/url.h"

#include <charconv>

namespace corvane::desktop {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Url::text() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out.append("//").append(*host);
    if (port) out.append(1, ':').append(std::to_string(*port));
  }
  return out.append(rest);
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  const auto fail = [&] { return std::unexpected("invalid URL: " + std::string(text)); };
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up are not taken for negative values below 0x21.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7f || c == '\\') return fail();
  }
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == text.npos || !is_alpha(text[0])) return fail();
  Url url;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail();
    url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == rest.npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != authority.npos) return fail();
    std::string_view host = authority;
    std::string_view port;
    // A bracketed address holds colons itself, so its port is looked for only after the "]".
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == authority.npos) return fail();
      host = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return fail();
        port = after.substr(1);
      }
    } else if (const std::size_t c = authority.rfind(':'); c != authority.npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    if (!port.empty()) {
      std::uint16_t number = 0;
      const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
      // "80x" stops before the end and 65536 does not fit in 16 bits; both are refused.
      if (ec != std::errc{} || ptr != port.data() + port.size()) return fail();
      url.port = number;
    } else if (authority.ends_with(':')) {
      return fail();
    }
    url.host = std::string(host);
  } else if (rest.empty()) {
    return fail();
  }
  if ((url.scheme == "http" || url.scheme == "https") && (!url.host || url.host->empty())) return fail();
  url.rest = std::string(rest);
  return url;
}

}  // namespace corvane::desktop
