// Duration texts of the manifest ("5s", "5m", "1h 30m") and the short duration writer used in
// messages ("5s", "2.5s", "500ms", "0ns").
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Duration = std::chrono::nanoseconds;

// Parses a duration text; nullopt when it does not parse (empty, a number without a unit other than
// "0", an unknown unit, overflow). The error text, for callers that wrap it, comes from
// duration_parse_error.
std::optional<Duration> parse_duration(std::string_view text);
// The parser's own error text for a text that does not parse (used with ErrorContext).
std::string duration_parse_error(std::string_view text);
// parse_duration with the parser's error text on failure.
std::expected<Duration, std::string> parse_duration_or_error(std::string_view text);

// Short form: seconds with a trimmed fraction at or above 1 s ("5s", "2.5s", "120s"), else
// milliseconds, microseconds ("µs") or nanoseconds ("500ms", "1.5ms", "0ns"). Never minutes.
std::string format_duration_short(Duration d);

}  // namespace corvane
