// DownloadResult and the download map: the state of each service's archive download, shared by
// the controller and its detached download tasks. In memory only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {

struct DownloadResult {
  enum class Kind { Completed, Failed, InProgress };
  using Time = std::chrono::steady_clock::time_point;

  Kind kind = Kind::InProgress;
  // Completed: the unpacked directory. InProgress and Failed: the unpacked directory the download
  // is or was for (empty when not known).
  std::filesystem::path path;
  std::string error;  // Failed: the error's display text
  // Failed for the disk's space or the download's size: no download for `path` starts again
  // before `retry_at`; how many such failures of `path` came in a row.
  std::optional<Time> retry_at;
  std::uint32_t lasting_failures = 0;
  // InProgress: set once another download of the service replaces this one; its task then stops
  // and stores nothing.
  std::shared_ptr<std::atomic<bool>> stop;

  static DownloadResult completed(std::filesystem::path path) { return {Kind::Completed, std::move(path), {}}; }
  static DownloadResult failed(std::string error) { return {Kind::Failed, {}, std::move(error)}; }
  static DownloadResult in_progress() { return {}; }
  // A download into `extracted`, with a stop flag of its own.
  static DownloadResult in_progress(std::filesystem::path extracted);
  friend bool operator==(const DownloadResult&, const DownloadResult&) = default;
};

// What begin_download found and did.
struct DownloadClaim {
  bool claimed = false;                    // the entry is now the caller's InProgress: it starts the task
  std::optional<DownloadResult> previous;  // the entry found; nullopt for none
};

// Service name -> DownloadResult. Each operation takes the lock for one lookup or change only, so a
// plain mutex serves: nobody ever waits while holding it. Thread-safe.
class DownloadMap {
 public:
  bool is_downloading(std::string_view name) const;
  std::optional<DownloadResult> get(std::string_view name) const;
  // Replaces whatever the name had.
  void set(std::string_view name, DownloadResult result);
  // An absent name is no error.
  void clear(std::string_view name);
  // Forgets every finished download (Completed and Failed), so that the next start downloads
  // again; the entries of downloads in progress stay.
  void clear_finished();
  // The test and the claim of a download in one step under the lock, so that two callers never
  // start two tasks for one service. `task` is the InProgress entry of the download the caller
  // would start (its path is the unpacked directory it is for). By the name's entry:
  //   InProgress for task's path    unchanged; not claimed (a task runs)
  //   InProgress for another path   its stop flag set (a newer definition replaces it); claimed
  //   Completed for task's path     removed; not claimed (the caller returns the path)
  //   Failed for task's path, with retry_at after `now`
  //                                 unchanged; not claimed (the retry waits)
  //   none, Failed otherwise, or Completed for another path (a stale one, of an earlier source)
  //                                 claimed
  // Claimed: the entry is now `task`.
  DownloadClaim begin_download(std::string_view name, const DownloadResult& task, DownloadResult::Time now);
  // The end of the task whose entry was `task`: stores `result` unless another download has
  // replaced that task (its stop flag is set); gives whether it stored it. A stored end then runs
  // the on_finish callback, outside the lock.
  bool finish(std::string_view name, const DownloadResult& task, DownloadResult result);
  // What runs on the download's thread once finish() has stored the end of a download, with the
  // service's name and whether it is done (else failed), in place of the one set before; none at
  // first.
  void on_finish(std::function<void(std::string_view name, bool done)> callback);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, DownloadResult> entries_;
  std::function<void(std::string_view, bool)> on_finish_;
};

}  // namespace corvane
