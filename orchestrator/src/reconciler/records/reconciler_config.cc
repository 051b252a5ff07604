/*
 * Parses the configured durations on demand and checks that the configuration can be used on this
 * machine. validate() runs the checks that need no disk first, then creates both directories, and
 * only then probes them, so a bad duration or permit count leaves the file system untouched.
 * Failures travel back as Status values, with system error codes turned into text at the point of
 * failure.
 */
#include "reconciler/records/reconciler_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "reconciler/records/debug_text.h"
#include "util/errno_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char kProbeName[] = ".corvane_test";

// Creates `dir` with its missing parents when its metadata cannot be read.
Status ensure_directory(const fs::path& dir, std::string_view what) {
  // The error_code overload reports a missing path through `ec` instead of throwing. Any path
  // whose metadata can be read passes, even a plain file; the probe's open then fails on it.
  std::error_code ec;
  const auto st = fs::status(dir, ec);
  (void)st;
  if (!ec) return {};
  fs::create_directories(dir, ec);
  if (ec)
    return fail(CorvaneError::file_system(dir, fmt::format("Failed to create {} directory: {}", what, ec.message())));
  return {};
}

// Writes "test" to the probe file and removes it again. The probe is never followed through a link.
Status probe_writable(const fs::path& dir, std::string_view label) {
  const fs::path probe = dir / kProbeName;
  const auto not_writable = [&](int error) {
    return fail(CorvaneError::file_system(
        dir, fmt::format("{} directory is not writable: {}", label, errno_description(error))));
  };
  // Without O_EXCL, a probe file left by an interrupted run is truncated and reused instead of
  // causing a failure.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return not_writable(errno);
  const ssize_t written = ::write(fd, "test", 4);
  // A short write does not set errno, so EIO stands in for it.
  const int write_error = written < 0 ? errno : (written == 4 ? 0 : EIO);
  // Closes before looking at either result, so the descriptor is released on failure too. close()
  // can itself report a delayed write error.
  const int close_error = ::close(fd) != 0 ? errno : 0;
  if (write_error != 0 || close_error != 0) {
    ::unlink(probe.c_str());  // best effort: a failed probe leaves nothing behind
    // The write error wins when both calls failed, since it came first.
    return not_writable(write_error != 0 ? write_error : close_error);
  }
  if (::unlink(probe.c_str()) != 0) {
    return fail(
        CorvaneError::file_system(dir, fmt::format("Failed to remove test file: {}", errno_description(errno))));
  }
  return {};
}

}  // namespace

std::expected<Duration, std::string> ReconcilerConfig::reconcile_interval_duration() const {
  return parse_duration_or_error(reconcile_interval);
}

std::expected<Duration, std::string> ReconcilerConfig::forced_shutdown_timeout_duration() const {
  return parse_duration_or_error(forced_shutdown_timeout);
}

Status ReconcilerConfig::validate() const {
  if (auto d = reconcile_interval_duration(); !d) {
    return fail(
        CorvaneError::config(fmt::format("Invalid reconcile_interval '{}': {}", reconcile_interval, d.error())));
  }
  if (auto d = forced_shutdown_timeout_duration(); !d) {
    return fail(CorvaneError::config(
        fmt::format("Invalid forced_shutdown_timeout '{}': {}", forced_shutdown_timeout, d.error())));
  }
  if (max_parallel_downloads == 0) {
    return fail(CorvaneError::config("max_parallel_downloads must be greater than 0"));
  }
  // Both directories are created before either is probed, so a failed data probe can still leave a
  // new cache directory behind.
  if (auto r = ensure_directory(data_dir, "data"); !r) return r;
  if (auto r = ensure_directory(cache_dir, "cache"); !r) return r;
  if (auto r = probe_writable(data_dir, "Data"); !r) return r;
  return probe_writable(cache_dir, "Cache");
}

std::string ReconcilerConfig::debug_string() const {
  return fmt::format(
      "ReconcilerConfig {{ reconcile_interval: {}, data_dir: {}, cache_dir: {}, max_parallel_downloads: {}, "
      "forced_shutdown_timeout: {} }}",
      debug_quote(reconcile_interval), debug_quote(data_dir.native()), debug_quote(cache_dir.native()),
      max_parallel_downloads, debug_quote(forced_shutdown_timeout));
}

}  // namespace corvane
