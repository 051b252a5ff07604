/*
 * Makes one connect to the loopback address under a time limit and turns the outcome into a
 * HealthStatus. check_tcp turns away a missing port first, then awaits connect through
 * wait_or_timeout, and sorts what comes back: an exception, no result, an error code, or success.
 */
#include "reconciler/health/tcp_probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <fmt/format.h>

#include "reconciler/health/probe_text.h"
#include "util/async/wait_or_timeout.h"
#include "util/log.h"

namespace corvane::health {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The connect's error (empty on success).
asio::awaitable<boost::system::error_code> connect(tcp::endpoint to) {
  // Owned by the coroutine frame, so the connection closes when the frame ends, on success as on
  // error.
  tcp::socket socket(co_await asio::this_coro::executor);
  // as_tuple hands a connect error back as a value, so a refused port does not throw and land in
  // the caller's catch.
  auto [error] = co_await socket.async_connect(to, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

}  // namespace

asio::awaitable<HealthStatus> check_tcp(std::string service, std::optional<std::uint16_t> port, Duration timeout) {
  if (!port) {
    log::warn(kTarget, "No TCP port configured for health check service={}", service);
    co_return HealthStatus::unhealthy("No TCP port configured");
  }
  log::debug(kTarget, "Performing TCP health check service={} addr=127.0.0.1:{}", service, *port);
  // Empty means the time ran out; a held error code that tests false means the connect succeeded.
  std::optional<boost::system::error_code> result;
  try {
    tcp::endpoint to(asio::ip::address_v4::loopback(), *port);
    result = co_await async::wait_or_timeout(connect(to), timeout);
  } catch (const std::exception& e) {
    log::error(kTarget, "TCP health check failed: spawn error service={} port={} error={}", service, *port, e.what());
    co_return HealthStatus::unhealthy(fmt::format("Internal error: {}", e.what()));
  }
  if (!result) {
    log::error(kTarget, "TCP health check timed out service={} port={} timeout_ms={}", service, *port,
               whole_ms(timeout));
    co_return HealthStatus::unhealthy(fmt::format("TCP connection timed out on port {}", *port));
  }
  if (*result) {
    log::warn(kTarget, "TCP health check failed: connection refused service={} port={} error={}", service, *port,
              result->message());
    co_return HealthStatus::unhealthy(fmt::format("TCP connection failed on port {}: {}", *port, result->message()));
  }
  log::info_on_change(kTarget, {service, kCheckPassedLine}, "TCP health check passed service={} port={}", service,
                      *port);
  co_return HealthStatus::healthy();
}

}  // namespace corvane::health
