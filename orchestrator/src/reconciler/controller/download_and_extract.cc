// download_and_extract and its detached download task.
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "reconciler/controller/archive_cache.h"
#include "reconciler/controller/downloader.h"
#include "reconciler/controller/service_controller.h"
#include "reconciler/controller/unpack.h"
#include "util/url_redaction.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

using log::Level;

// A download that fails on every pass is written when its text changes, and its end once.
constexpr std::string_view kDownloadFailure = "download failed";

// What one download task owns: copies of the service's name and source, its paths, and the map.
struct DownloadJob {
  std::string name;
  std::string source;
  DownloadPaths paths;
  std::shared_ptr<DownloadMap> downloads;
  Duration timeout;
};

// The display text of a failed fetch or store: the Network text as shown, a file error by the
// system's own text alone.
std::string fetch_error_text(const CorvaneError& error) {
  if (error.kind() == CorvaneError::Kind::Io) return error.io_error().message();
  return error.to_string();
}

// Fetches the archive unless it is already there; nullopt on success, else the error text.
std::optional<std::string> fetch_archive(const DownloadJob& job) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(job.paths.archive, ec))) return std::nullopt;
  auto downloader = Downloader::with_timeout(job.timeout);
  if (!downloader) return fetch_error_text(downloader.error());
  auto stored = downloader->download_to_file(job.source, job.paths.archive);
  if (!stored) return fetch_error_text(stored.error());
  log::info(kControllerTarget, "Downloaded archive for service '{}' to: {}", job.name,
            redact_query_strings(job.paths.archive.string()));
  return std::nullopt;
}

// The whole blocking part of a download: the fetch, then the unpacking. Ends with the map entry.
void run_download(const DownloadJob& job) {
  // Only this task works on the directory now (the map holds InProgress): what an interrupted
  // earlier run left there can go.
  remove_stale_temporaries(job.paths.download_dir);
  if (auto error = fetch_archive(job)) {
    log::failure_on_change(Level::Warn, kControllerTarget, {job.name, kDownloadFailure},
                           "Download failed for service '{}': {}", job.name, *error);
    job.downloads->set(job.name, DownloadResult::failed(*error));
    return;
  }
  log::info(kControllerTarget, "Extracting archive for service '{}'", job.name);
  auto extracted = extract_archive(job.paths.archive, job.paths.extracted);
  if (!extracted) {
    log::failure_on_change(Level::Warn, kControllerTarget, {job.name, kDownloadFailure},
                           "Extraction failed for service '{}': {}", job.name,
                           redact_query_strings(extracted.error().message));
    // A damaged archive goes, so that the retry fetches it again; one that was read whole and
    // refused (a link that leaves the tree, too large) or that failed for the disk stays: fetching
    // it again would bring the same bytes.
    if (extracted.error().corrupt) {
      std::error_code ec;
      std::filesystem::remove(job.paths.archive, ec);
    }
    job.downloads->set(job.name, DownloadResult::failed(extracted.error().message));
    return;
  }
  log::info(kControllerTarget, "Service '{}' download and extraction complete: {}", job.name,
            job.paths.extracted.string());
  log::failure_ended(kControllerTarget, {job.name, kDownloadFailure},
                     fmt::format("Download for service '{}'", job.name), "attempts");
  job.downloads->set(job.name, DownloadResult::completed(job.paths.extracted));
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
        job.downloads->set(job.name, DownloadResult::failed(e.what()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace

bool only_sets_a_download_going(const CorvaneError& error) {
  return error.kind() == CorvaneError::Kind::Service &&
         (error.message() == "Download started in background" || error.message() == "Download in progress");
}

boost::asio::awaitable<Result<std::filesystem::path>> ServiceController::download_and_extract(
    const Service& service) {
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

  auto previous = downloads_->begin_download(name, paths->extracted);
  if (previous) {
    switch (previous->kind) {
      case DownloadResult::Kind::InProgress:
        log::debug(kControllerTarget, "Service '{}' download already in progress, waiting", name);
        co_return fail(CorvaneError::service(name, "Download in progress"));
      case DownloadResult::Kind::Completed:
        if (previous->path == paths->extracted) {
          log::debug(kControllerTarget, "Service '{}' download completed earlier, returning path: {}",
                     name, previous->path.string());
          co_return previous->path;
        }
        log::debug(kControllerTarget,
                   "Service '{}' download completed earlier for another source ({}), downloading again",
                   name, previous->path.string());
        break;
      case DownloadResult::Kind::Failed:
        log::debug(kControllerTarget, "Service '{}' download failed earlier: {}, retrying", name,
                   redact_query_strings(previous->error));
        break;
    }
  }

  std::filesystem::create_directories(paths->download_dir, ec);
  if (ec) {
    set_download_result(name, DownloadResult::failed(ec.message()));
    co_return fail(CorvaneError::file_system(paths->download_dir,
                                             "Failed to create cache directory: " + ec.message()));
  }
  log::info_on_change(kControllerTarget, {name, "downloading"}, "Downloading service '{}' from: {}", name,
                      redact_url(service.source));
  if (auto error = start_download_task(
          DownloadJob{name, service.source, *paths, downloads_, context_.download_timeout})) {
    // Without a task nobody would ever replace InProgress: record the failure so the next call retries.
    log::warn(kControllerTarget, "Download failed for service '{}': {}", name, *error);
    set_download_result(name, DownloadResult::failed(*error));
    co_return fail(CorvaneError::service(name, "Failed to start download: " + *error));
  }
  co_return fail(CorvaneError::service(name, "Download started in background"));
}

}  // namespace corvane
