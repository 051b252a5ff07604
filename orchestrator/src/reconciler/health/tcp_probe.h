// The TCP probe: one connection attempt to 127.0.0.1 on the port, bounded by the timeout. The
// connection is closed at once; nothing is sent or read.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "reconciler/records/health_info.h"
#include "util/duration.h"

namespace corvane::health {

// Verdicts: Healthy; Unhealthy "No TCP port configured", "TCP connection timed out on port
// {port}", "TCP connection failed on port {port}: {e}", "Internal error: {e}". Never fails.
boost::asio::awaitable<HealthStatus> check_tcp(std::string service, std::optional<std::uint16_t> port,
                                               Duration timeout);

}  // namespace corvane::health
