// Absolute URLs as the desktop shell reads them: the development-server address of the
// configuration and the addresses that the page asks the shell to open.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

struct Url {
  std::string scheme;  // lower case
  // Set when the URL has an authority ("//" after the scheme).
  std::optional<std::string> host;  // as written (a bracketed IPv6 address keeps its brackets)
  std::optional<std::uint16_t> port;
  std::string rest;  // everything after the authority (path, query, fragment), or after "scheme:"

  // The URL again, with the scheme in lower case.
  std::string text() const;
};

// scheme ":" [ "//" [userinfo "@"] host [":" port] ] rest, where the scheme is a letter followed by
// letters, digits, "+", "-" or "."; "http" and "https" need a non-empty host; a URL without an
// authority needs something after its ":". Bytes below 0x21 and 0x7F are refused anywhere, and so
// are "\" and a userinfo part (an address that names a user and a host is a classic disguise).
// Fails with "invalid URL: {text}".
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace corvane::desktop
