// UTC timestamps with nanosecond precision and their RFC 3339 text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now_utc();

// `from` + `delay` (delay >= 0), held at the latest representable moment instead of overflowing.
Timestamp later_by(Timestamp from, std::chrono::nanoseconds delay);

// "2026-01-02T03:04:05Z", with 0, 3, 6 or 9 fraction digits: the fewest of these that show the
// value exactly.
std::string format_rfc3339(Timestamp t);
// Reads RFC 3339 with any offset ("Z", "+02:00", "-05:30") and any number of fraction digits,
// converting to UTC; nullopt when malformed.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace corvane
