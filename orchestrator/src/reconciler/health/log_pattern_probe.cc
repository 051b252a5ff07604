/*
 * Compiles a regular expression, looks for it in the tail of an instance's log and turns the
 * result into a health status. The coroutine settles a bad pattern or an absent path itself, then
 * hands the file work to the blocking pool and waits for it. The search reports only what it saw;
 * whether a match is good or bad is decided afterwards from indicates_health. Failures to open or
 * read the file travel back as errors, not as an unhealthy status.
 */
#include "reconciler/health/log_pattern_probe.h"

#include <fcntl.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "util/unique_fd.h"
#include "reconciler/health/log_tail.h"
#include "reconciler/health/probe_text.h"
#include "util/log.h"
#include "util/utf8.h"

namespace corvane::health {
namespace {

// Missing is kept apart from NotFound because an absent file is unhealthy whatever
// indicates_health says, while NotFound is healthy when the pattern signals trouble.
enum class Search { Missing, Found, NotFound };

// Whether the pattern matches within one of the last kLogWindowLines lines of the file.
Result<Search> search_log(const std::filesystem::path& path, const RE2& re) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);  // follows symbolic links
  // A dangling link also ends here, since its target is what gets looked up.
  if (ec) return Search::Missing;
  // Without O_NONBLOCK a FIFO in the file's place would hang the open; read_tail refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(CorvaneError::io(std::error_code(errno, std::system_category())));
  auto tail = read_tail(fd.get(), kLogWindowLines);
  if (!tail) return fail(tail.error());
  // Most logs are plain ASCII, which needs no decoding.
  const bool ascii = std::all_of(tail->begin(), tail->end(), [](char c) { return (c & 0x80) == 0; });
  // The views from split_lines point into this string, so it must outlive the loop.
  const std::string text = ascii ? std::move(*tail) : utf8_lossy(*tail);
  for (std::string_view line : split_lines(text)) {
    // Matching line by line ties ^ and $ to each line. An empty file has no lines, so even an
    // empty pattern is NotFound.
    if (RE2::PartialMatch(line, re)) return Search::Found;
  }
  return Search::NotFound;
}

HealthStatus verdict(const HealthTarget& instance, const std::string& pattern, bool found, bool indicates_health) {
  // With indicates_health false, a pattern such as "panic" passes when absent (false == false) and
  // fails when found.
  if (found == indicates_health) {
    log::info_on_change(kTarget, {instance.service, kCheckPassedLine},
                        "Log pattern health check passed service={} pattern={} pattern_found={}", instance.service,
                        pattern, found);
    return HealthStatus::healthy();
  }
  log::warn(kTarget,
            "Log pattern health check failed service={} pattern={} pattern_found={} "
            "indicates_health={}",
            instance.service, pattern, found, indicates_health);
  return HealthStatus::unhealthy(found ? "Pattern '" + pattern + "' found in logs (indicates failure)"
                                       : "Pattern '" + pattern + "' not found in logs");
}

}  // namespace

boost::asio::awaitable<Result<HealthStatus>> check_log_pattern(HealthTarget instance, std::string pattern,
                                                               bool indicates_health, async::BlockingExecutor pool) {
  log::debug(kTarget, "Performing log pattern health check service={} pattern={} indicates_health={}", instance.service,
             pattern, indicates_health);
  RE2::Options options;
  options.set_log_errors(false);
  // Shared so that the pool's lambda holds its own reference to the compiled pattern, independent
  // of this coroutine's frame.
  auto re = std::make_shared<const RE2>(pattern, options);
  if (!re->ok()) {
    log::error(kTarget, "Invalid regex pattern for log health check service={} pattern={} error={}", instance.service,
               pattern, re->error());
    co_return HealthStatus::unhealthy("Invalid pattern: " + re->error());
  }
  if (!instance.stdout_path) {
    log::debug(kTarget, "No stdout log path configured for pattern health check service={}", instance.service);
    co_return HealthStatus::unhealthy("No log file configured");
  }
  std::filesystem::path path = *instance.stdout_path;
  // Built outside the co_await (g++ 12 destroys such lambda temporaries twice there).
  auto reading = async::run_blocking(pool, [re, path] { return search_log(path, *re); });
  Result<Search> search = co_await std::move(reading);
  if (!search) co_return fail(search.error());
  if (*search == Search::Missing) {
    log::debug(kTarget, "Log file not found for pattern health check service={} log_path={}", instance.service,
               path.string());
    co_return HealthStatus::unhealthy("Log file not found");
  }
  co_return verdict(instance, pattern, *search == Search::Found, indicates_health);
}

}  // namespace corvane::health
