// The HTTP probe: one GET to the instance's URL with libcurl, judged by the status of the final
// response (redirects followed, at most 10, http and https only; no proxy). The timeout bounds
// the whole request up to the final response head; the body is never read. The transfer runs on
// the event loop (async::perform_transfer): no thread is held while the service is awaited, and a
// caller that stops waiting (its own limit, a cancelled request) ends the request at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reconciler/records/health_info.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane::health {

// Verdicts: Healthy; Unhealthy "No HTTP endpoint configured", "Request timed out", "Request
// failed: {e}", "Unexpected HTTP status: {code}". Fails with CorvaneError::Network when the HTTP
// client cannot be set up.
boost::asio::awaitable<Result<HealthStatus>> check_http(std::string service, std::optional<std::string> url,
                                                        std::vector<std::uint16_t> expected, Duration timeout);

}  // namespace corvane::health
