// The memory that on-the-fly compression of files may hold, per connection and in all the static
// servers of the process together; each answer being compressed holds compression_cost() of its
// encoding until its reader ends. An answer that finds the budget spent is sent uncompressed.
#pragma once

#include <cstdint>
#include <memory>

#include "http_server/byte_budget.h"

namespace corvane::static_server {

inline constexpr std::uint64_t kCompressionPerConnection = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kCompressionTotal = std::uint64_t{64} << 20;

// The process's one budget (key: the request's connection).
http_server::ByteBudget& compression_budget();

}  // namespace corvane::static_server
