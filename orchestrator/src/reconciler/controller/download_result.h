// DownloadResult and the download map: the state of each service's archive download, shared by
// the controller and its detached download tasks. In memory only.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {

struct DownloadResult {
  enum class Kind { Completed, Failed, InProgress };
  Kind kind = Kind::InProgress;
  std::filesystem::path path;  // Completed: the unpacked directory
  std::string error;           // Failed: the error's display text

  static DownloadResult completed(std::filesystem::path path) { return {Kind::Completed, std::move(path), {}}; }
  static DownloadResult failed(std::string error) { return {Kind::Failed, {}, std::move(error)}; }
  static DownloadResult in_progress() { return {}; }
  friend bool operator==(const DownloadResult&, const DownloadResult&) = default;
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
  // start two tasks for one service. By the name's entry:
  //   InProgress                    unchanged; gives InProgress (a task runs)
  //   Completed with `extracted`    removed; gives that Completed (the caller returns the path)
  //   none, Failed, or Completed with another path (a stale one, of an earlier source)
  //                                 replaced by InProgress; gives the replaced entry (nullopt for
  //                                 none): the caller starts the task
  std::optional<DownloadResult> begin_download(std::string_view name,
                                               const std::filesystem::path& extracted);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, DownloadResult> entries_;
};

}  // namespace corvane
