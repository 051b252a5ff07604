// A duration text of a manifest record, parsed with the parser's own error text on failure (for
// callers that report it or wrap it with ErrorContext).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/duration.h"

namespace corvane {

std::expected<Duration, std::string> parse_duration_field(std::string_view text);

}  // namespace corvane
