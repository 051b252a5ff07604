// The query readers: PaginationQuery ("limit", "offset") and LogsQuery ("lines").
//
// The query string is read as form data (pairs split at "&" and "=", "+" as a blank, percent escapes
// decoded); other keys are ignored. A value is an optional "+" and decimal digits that fit 64 bits.
// A bad value or a repeated key refuses the request with 400, plain text:
// "Failed to deserialize query string: " and one of "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type" or
// "duplicate field `{key}`".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "api/responses.h"

namespace corvane::api {

struct PaginationQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
};

struct LogsQuery {
  std::optional<std::uint64_t> lines;
};

// The query, or the 400 answer.
std::expected<PaginationQuery, Response> read_pagination_query(const Request& request);
std::expected<LogsQuery, Response> read_logs_query(const Request& request);

}  // namespace corvane::api
