#include "reconciler/health/http_probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <fmt/format.h>
#include <memory>

#include "reconciler/health/probe_text.h"
#include "util/async/curl_transfer.h"
#include "util/log.h"
#include "util/url_redaction.h"

namespace corvane::health {
namespace {

struct HttpOutcome {
  enum class Kind { Response, TimedOut, Failed };
  Kind kind = Kind::Failed;
  long status = 0;
  std::string error;  // for Failed: curl's text
};

struct Transfer {
  CURL* easy = nullptr;
  bool stopped_at_head = false;  // we ended the transfer once the final head had arrived
};

// Ends the transfer at the end of a final (non-1xx, non-redirect) response head. A redirect's
// head goes on, so that curl follows it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long code = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || (code >= 300 && code < 400)) return n;
  transfer->stopped_at_head = true;
  return 0;
}

// Reached only by the body of a redirect that was not followed: end there too.
size_t on_body(char*, size_t, size_t, void* user) {
  static_cast<Transfer*>(user)->stopped_at_head = true;
  return 0;
}

long timeout_ms(Duration timeout) {
  long long ms = whole_ms(timeout);
  if (timeout.count() > 0 && ms == 0) ms = 1;
  // curl reads 0 as "no limit": a zero timeout still ends the request at once.
  return static_cast<long>(std::clamp<long long>(ms, 1, LONG_MAX));
}

// One GET with what its callbacks write; it stays in place while curl holds pointers into it.
struct Request {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  Transfer transfer;
  char error_text[CURL_ERROR_SIZE] = {};
};

Result<std::unique_ptr<Request>> prepare_get(const std::string& url, Duration timeout) {
  if (CURLcode rc = async::curl_global_init_once(); rc != CURLE_OK) {
    return fail(CorvaneError::network(curl_easy_strerror(rc)));
  }
  auto request = std::make_unique<Request>();
  request->easy.reset(curl_easy_init());
  if (!request->easy) return fail(CorvaneError::network("Cannot create HTTP client"));
  CURL* e = request->easy.get();
  request->transfer.easy = e;
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, timeout_ms(timeout));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PROXY, "");  // the services are local: never through a proxy of the environment
  set(CURLOPT_ERRORBUFFER, request->error_text);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &request->transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &request->transfer);
  if (setup != CURLE_OK) return fail(CorvaneError::network(curl_easy_strerror(setup)));
  return request;
}

HttpOutcome outcome_of(const Request& request, CURLcode rc) {
  HttpOutcome outcome;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && request.transfer.stopped_at_head)) {
    outcome.kind = HttpOutcome::Kind::Response;
    curl_easy_getinfo(request.easy.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    outcome.kind = HttpOutcome::Kind::TimedOut;
  } else {
    outcome.error = request.error_text[0] != '\0' ? request.error_text : curl_easy_strerror(rc);
  }
  return outcome;
}

// The GET on the event loop: no thread waits for the service.
boost::asio::awaitable<Result<HttpOutcome>> perform_get(std::string url, Duration timeout) {
  Result<std::unique_ptr<Request>> request = prepare_get(url, timeout);
  if (!request) co_return fail(request.error());
  auto transfer = async::perform_transfer((*request)->easy.get());
  Result<CURLcode> rc = co_await std::move(transfer);
  if (!rc) co_return fail(rc.error());
  co_return outcome_of(**request, *rc);
}

}  // namespace

boost::asio::awaitable<Result<HealthStatus>> check_http(std::string service, std::optional<std::string> url,
                                                        std::vector<std::uint16_t> expected, Duration timeout) {
  if (!url) {
    log::warn(kTarget, "No HTTP endpoint configured for health check service={}", service);
    co_return HealthStatus::unhealthy("No HTTP endpoint configured");
  }
  const std::string shown = redact_url(*url);  // no query string or credentials in the log
  log::debug(kTarget, "Performing HTTP health check service={} url={}", service, shown);
  auto transfer = perform_get(*url, timeout);
  Result<HttpOutcome> outcome = co_await std::move(transfer);
  if (!outcome) co_return fail(outcome.error());
  switch (outcome->kind) {
    case HttpOutcome::Kind::TimedOut:
      log::error(kTarget, "HTTP health check timed out service={} url={} timeout_ms={}", service, shown,
                 whole_ms(timeout));
      co_return HealthStatus::unhealthy("Request timed out");
    case HttpOutcome::Kind::Failed:
      log::error(kTarget, "HTTP health check failed service={} url={} error={}", service, shown, outcome->error);
      co_return HealthStatus::unhealthy("Request failed: " + outcome->error);
    case HttpOutcome::Kind::Response: break;
  }
  const long code = outcome->status;
  if (std::find(expected.begin(), expected.end(), code) != expected.end()) {
    log::info_on_change(kTarget, {service, kCheckPassedLine}, "HTTP health check passed service={} status_code={}",
                        service, code);
    co_return HealthStatus::healthy();
  }
  log::warn(kTarget, "HTTP health check failed: unexpected status code service={} status_code={} expected={}", service,
            code, debug_status_list(expected));
  co_return HealthStatus::unhealthy(fmt::format("Unexpected HTTP status: {}", code));
}

}  // namespace corvane::health
