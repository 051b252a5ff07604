// Log target and the small text forms shared by the health probes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/duration.h"
#include "util/repeated_lines.h"

namespace corvane::health {

inline constexpr std::string_view kTarget = "corvane::reconciler::health";
// The kind of a service's repeated line that says its last check passed: written when the check
// first passes, and again after it has failed.
inline constexpr std::string_view kCheckPassedLine = "check passed";

// ["a", "b c"]: every element quoted with its special characters escaped.
std::string debug_list(const std::vector<std::string>& items);
// Some([200, 204]).
std::string debug_status_list(const std::vector<std::uint16_t>& codes);
// Whole milliseconds, truncated.
long long whole_ms(Duration d);

}  // namespace corvane::health
