// The log-pattern probe: searches the last 1000 lines of a service's stdout.log for a regular
// expression (RE2 syntax, compiled anew at every check). Bytes that are not valid UTF-8 (a
// character split by log rotation, binary output) read as U+FFFD, so they never fail the check.
// The file is read from its end: only the window is read, never the lines before it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "reconciler/health/health_target.h"
#include "reconciler/records/health_info.h"
#include "util/async/runtime.h"
#include "util/error.h"

namespace corvane::health {

inline constexpr std::size_t kLogWindowLines = 1000;

// Verdicts: Healthy; Unhealthy "Invalid pattern: {e}" (checked before the file),
// "No log file configured", "Log file not found", "Pattern '{pattern}' found in logs (indicates
// failure)", "Pattern '{pattern}' not found in logs". Fails with CorvaneError::Io when the file
// exists but cannot be opened or read. The file work runs on `pool`; there is no time limit.
boost::asio::awaitable<Result<HealthStatus>> check_log_pattern(HealthTarget instance, std::string pattern,
                                                               bool indicates_health, async::BlockingExecutor pool);

}  // namespace corvane::health
