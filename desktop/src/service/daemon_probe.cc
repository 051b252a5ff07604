/*
 * Asks the daemon for its status with one libcurl transfer and reduces the outcome to yes or no.
 * The handle is set up in full, driven to its end by a coroutine on a local event loop, and only
 * then asked for the response code. The write callback cuts the transfer off at the first body
 * bytes, so a write error still counts as an answer.
 */
#include "service/daemon_probe.h"

#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <memory>
#include <optional>

#include "util/async/curl_transfer.h"

namespace corvane::desktop {
namespace {

// The status is known once the head is in: the body ends the transfer.
size_t end_at_body(char*, size_t, size_t, void*) { return 0; }

}  // namespace

bool probe_daemon_status(std::uint16_t port, std::chrono::milliseconds limit) {
  if (async::curl_global_init_once() != CURLE_OK) return false;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  const std::string resolve_entry = fmt::format("localhost:{}:127.0.0.1", port);
  // libcurl keeps the pointer to this list and does not copy it, so the list has to outlive the
  // transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(curl_slist_append(nullptr, resolve_entry.c_str()),
                                                                      curl_slist_free_all);
  if (!easy || !resolve) return false;

  const std::string url = fmt::format("http://localhost:{}/api/orchestrator/status", port);
  CURL* e = easy.get();
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  set(CURLOPT_RESOLVE, resolve.get());
  set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  set(CURLOPT_PROXY, "");
  set(CURLOPT_PROTOCOLS_STR, "http");
  set(CURLOPT_WRITEFUNCTION, &end_at_body);
  if (setup != CURLE_OK) return false;

  boost::asio::io_context io;
  std::optional<CURLcode> outcome;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto rc = co_await async::perform_transfer(e);
        if (rc) outcome = *rc;
      },
      boost::asio::detached);
  try {
    io.run();
  } catch (...) {
    return false;
  }
  // An outcome left empty, when the transfer gave no code, differs from both values and so is
  // false too. A 200 with a body ends in CURLE_WRITE_ERROR and a 204 in CURLE_OK; a timeout is
  // neither.
  if (outcome != CURLE_OK && outcome != CURLE_WRITE_ERROR) return false;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

}  // namespace corvane::desktop
