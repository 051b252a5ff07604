// download_and_extract and its detached download task.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "reconciler/controller/archive_cache.h"
#include "reconciler/controller/downloader.h"
#include "reconciler/controller/service_controller.h"
#include "reconciler/controller/unpack.h"
#include "reconciler/policy/policy_enforcer.h"
#include "util/url_redaction.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

using log::Level;

// A download that fails on every pass is written when its kind of failure changes, and its end once.
constexpr std::string_view kDownloadFailure = "download failed";
constexpr std::string_view kWaitsForRetry = "Download failed, waiting to retry: ";

// What one download task owns: copies of the service's name, source and restart policy, its
// paths, its entry in the map, and the map.
struct DownloadJob {
  std::string name;
  std::string source;
  RestartConfig restart;
  DownloadPaths paths;
  DownloadResult task;                 // the InProgress entry: its stop flag
  std::uint32_t lasting_failures = 0;  // failures for space or size of this source just before
  std::shared_ptr<DownloadMap> downloads;
  Duration timeout;
  std::uint64_t size_limit;
};

// A failed fetch or store: its display text (the Network text as shown, a file error by the
// system's own text alone), and whether it failed for the disk's space or the archive's size.
struct FetchFailure {
  std::string text;
  bool space_or_size = false;
};

FetchFailure fetch_failure(const CorvaneError& error, bool too_large = false) {
  if (error.kind() == CorvaneError::Kind::Io) {
    const int code = error.io_error().value();
    return {error.io_error().message(), code == ENOSPC || code == EDQUOT};
  }
  return {error.to_string(), too_large};
}

bool stopped(const DownloadJob& job) { return job.task.stop && job.task.stop->load(); }

// Fetches the archive unless it is already there; nullopt on success (or once stopped).
std::optional<FetchFailure> fetch_archive(const DownloadJob& job) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(job.paths.archive, ec))) return std::nullopt;
  auto downloader = Downloader::with_timeout(job.timeout);
  if (!downloader) return fetch_failure(downloader.error());
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(job.size_limit, SIZE_MAX));
  auto stored = downloader->download_to_file(job.source, job.paths.archive, limit, {}, [&] { return stopped(job); });
  if (stopped(job)) return std::nullopt;
  if (!stored) return fetch_failure(stored.error().error, stored.error().too_large);
  log::info(kControllerTarget, "Downloaded archive for service '{}' to: {}", job.name,
            redact_query_strings(job.paths.archive.string()));
  return std::nullopt;
}

// The Failed entry of a failure of the job; one for space or size waits out the backoff.
DownloadResult failed_entry(const DownloadJob& job, const FetchFailure& failure) {
  DownloadResult failed = DownloadResult::failed(failure.text);
  failed.path = job.paths.extracted;
  if (failure.space_or_size) {
    failed.lasting_failures = job.lasting_failures + 1;
    failed.retry_at = std::chrono::steady_clock::now() + PolicyEnforcer::backoff(job.restart, job.lasting_failures);
  }
  return failed;
}

// One failure under the service's download key, told apart by its source and its form.
std::string failure_form_of(const DownloadJob& job, std::string_view text) {
  return job.paths.download_dir.filename().string() + ' ' + std::string(log::failure_form(text));
}

// The whole blocking part of a download: the fetch, then the unpacking. Ends with the map entry,
// unless a download of a newer definition has replaced this one.
void run_download(const DownloadJob& job) {
  // Only this task works on the directory now (the map holds InProgress): what an interrupted
  // earlier run left there can go.
  remove_stale_temporaries(job.paths.download_dir);
  std::optional<FetchFailure> failure = fetch_archive(job);
  if (stopped(job)) {
    log::info(kControllerTarget, "Download for service '{}' stopped: a newer definition replaced it", job.name);
    return;
  }
  if (failure) {
    log::failure_of_form_on_change(Level::Warn, kControllerTarget, {job.name, kDownloadFailure},
                                   failure_form_of(job, failure->text), "Download failed for service '{}': {}",
                                   job.name, failure->text);
    job.downloads->finish(job.name, job.task, failed_entry(job, *failure));
    return;
  }
  log::info(kControllerTarget, "Extracting archive for service '{}'", job.name);
  auto extracted = extract_archive(job.paths.archive, job.paths.extracted);
  if (!extracted) {
    log::failure_of_form_on_change(
        Level::Warn, kControllerTarget, {job.name, kDownloadFailure}, failure_form_of(job, extracted.error().message),
        "Extraction failed for service '{}': {}", job.name, redact_query_strings(extracted.error().message));
    // A damaged archive goes, so that the retry fetches it again; one that was read whole and
    // refused (a link that leaves the tree, too large) or that failed for the disk stays: fetching
    // it again would bring the same bytes.
    if (extracted.error().corrupt) {
      std::error_code ec;
      std::filesystem::remove(job.paths.archive, ec);
    }
    job.downloads->finish(job.name, job.task,
                          failed_entry(job, FetchFailure{extracted.error().message, extracted.error().space_or_size}));
    return;
  }
  log::info(kControllerTarget, "Service '{}' download and extraction complete: {}", job.name,
            job.paths.extracted.string());
  log::failure_ended(kControllerTarget, {job.name, kDownloadFailure},
                     fmt::format("Download for service '{}'", job.name), "attempts");
  job.downloads->finish(job.name, job.task, DownloadResult::completed(job.paths.extracted));
}

// Each download gets a thread of its own: a transfer may take minutes, and the run time's blocking
// pool must stay free for the short file work of every other service meanwhile. Gives the system's
// text when no thread can be started.
std::optional<std::string> start_download_task(DownloadJob job) {
  try {
    std::thread([job = std::move(job)] {
      try {
        run_download(job);
      } catch (const std::exception& e) {
        // A failure the steps above did not foresee must not leave InProgress behind for ever.
        log::warn(kControllerTarget, "Download failed for service '{}': {}", job.name, e.what());
        job.downloads->finish(job.name, job.task, DownloadResult::failed(e.what()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return e.what();
  }
  return std::nullopt;
}

// The answer while the retry of a failed download waits. It names no time: it is the same on every
// pass until the retry, so that the pass's lasting-failure line is written once.
CorvaneError waits_for_retry(const std::string& name, const DownloadResult& failed) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*failed.retry_at - std::chrono::steady_clock::now());
  log::debug(kControllerTarget, "Service '{}' download failed earlier: {}, retrying in {}", name,
             redact_query_strings(failed.error), format_duration_short(left));
  return CorvaneError::service(name, std::string(kWaitsForRetry) + failed.error).waiting(CorvaneError::Wait::Backoff);
}

}  // namespace

boost::asio::awaitable<Result<std::filesystem::path>> ServiceController::download_and_extract(const Service& service) {
  const std::string& name = service.name;
  auto paths = download_paths(cache_dir_, name, service.source, service.calculate_source_hash());
  if (!paths) co_return fail(paths.error());

  std::error_code ec;
  if (std::filesystem::exists(paths->extracted, ec)) {
    log::debug(kControllerTarget, "Service '{}' already extracted at: {} (source hash: {})", name,
               paths->extracted.string(), service.calculate_source_hash());
    clear_download_result(name);
    co_return paths->extracted;
  }

  // A name that cannot be unpacked is refused before anything is fetched: nothing would come of it.
  const std::string file_name = paths->archive.filename().string();
  if (!archive_format_for(file_name)) {
    co_return fail(CorvaneError::service(name, "Unsupported archive format: " + file_name));
  }

  const DownloadResult task = DownloadResult::in_progress(paths->extracted);
  const DownloadClaim claim = downloads_->begin_download(name, task, std::chrono::steady_clock::now());
  std::uint32_t lasting_failures = 0;
  if (const std::optional<DownloadResult>& previous = claim.previous) {
    switch (previous->kind) {
      case DownloadResult::Kind::InProgress:
        if (!claim.claimed) {
          log::debug(kControllerTarget, "Service '{}' download already in progress, waiting", name);
          co_return fail(CorvaneError::service(name, "Download in progress").waiting(CorvaneError::Wait::UnderWay));
        }
        log::info(kControllerTarget, "Service '{}' changed while its archive downloaded: that download stops", name);
        break;
      case DownloadResult::Kind::Completed:
        if (!claim.claimed) {
          log::debug(kControllerTarget, "Service '{}' download completed earlier, returning path: {}", name,
                     previous->path.string());
          co_return previous->path;
        }
        log::debug(kControllerTarget,
                   "Service '{}' download completed earlier for another source ({}), downloading again", name,
                   previous->path.string());
        break;
      case DownloadResult::Kind::Failed:
        if (!claim.claimed) co_return fail(waits_for_retry(name, *previous));
        log::debug(kControllerTarget, "Service '{}' download failed earlier: {}, retrying", name,
                   redact_query_strings(previous->error));
        if (previous->path == paths->extracted) lasting_failures = previous->lasting_failures;
        break;
    }
  }

  std::filesystem::create_directories(paths->download_dir, ec);
  if (ec) {
    set_download_result(name, DownloadResult::failed(ec.message()));
    co_return fail(CorvaneError::file_system(paths->download_dir, "Failed to create cache directory: " + ec.message()));
  }
  log::info_on_change(kControllerTarget, {name, "downloading"}, "Downloading service '{}' from: {}", name,
                      redact_url(service.source));
  DownloadJob job{name,
                  service.source,
                  service.restart,
                  *paths,
                  task,
                  lasting_failures,
                  downloads_,
                  context_.download_timeout,
                  context_.download_size_limit};
  if (auto error = start_download_task(std::move(job))) {
    // Without a task nobody would ever replace InProgress: record the failure so the next call retries.
    log::warn(kControllerTarget, "Download failed for service '{}': {}", name, *error);
    set_download_result(name, DownloadResult::failed(*error));
    co_return fail(CorvaneError::service(name, "Failed to start download: " + *error));
  }
  co_return fail(CorvaneError::service(name, "Download started in background").waiting(CorvaneError::Wait::UnderWay));
}

}  // namespace corvane
