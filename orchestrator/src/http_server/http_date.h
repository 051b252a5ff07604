// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"), as seconds since the epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::http_server {

std::string format_http_date(std::int64_t seconds);

// The current time as an HTTP date (formatted at most once a second on each thread).
const std::string& current_http_date();

// Parses the preferred form and the two obsolete forms (RFC 850 and asctime); nullopt otherwise.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace corvane::http_server
