/*
 * Decides, from one entry per service name behind a single mutex, whether a new download may start
 * and whether its outcome still counts. A task's entry goes in through begin_download and is
 * swapped for its result by finish. The stop flag is shared by pointer, so raising it through the
 * map's copy reaches the copy that the running task holds.
 */
#include "reconciler/controller/download_result.h"

namespace corvane {

DownloadResult DownloadResult::in_progress(std::filesystem::path extracted) {
  DownloadResult result;
  result.path = std::move(extracted);
  // Equality compares this pointer, not the flag's value, so two results made here for the same
  // path are unequal.
  result.stop = std::make_shared<std::atomic<bool>>(false);
  return result;
}

bool DownloadMap::is_downloading(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(name));
  return it != entries_.end() && it->second.kind == DownloadResult::Kind::InProgress;
}

std::optional<DownloadResult> DownloadMap::get(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void DownloadMap::set(std::string_view name, DownloadResult result) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(std::string(name), std::move(result));
}

void DownloadMap::clear(std::string_view name) {
  std::lock_guard lock(mu_);
  entries_.erase(std::string(name));
}

void DownloadMap::clear_finished() {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [](const auto& entry) { return entry.second.kind != DownloadResult::Kind::InProgress; });
}

DownloadClaim DownloadMap::begin_download(std::string_view name, const DownloadResult& task, DownloadResult::Time now) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = entries_.try_emplace(std::string(name), task);
  if (inserted) return DownloadClaim{true, std::nullopt};
  // Copied before the switch, because `previous` below refers into the map and its entry may be
  // erased or overwritten.
  DownloadClaim claim{false, it->second};
  const DownloadResult& previous = it->second;
  const bool same = previous.path == task.path;
  switch (previous.kind) {
    case DownloadResult::Kind::InProgress:
      if (same) return claim;
      // The in_progress() overload without a path leaves `stop` null.
      if (previous.stop) previous.stop->store(true);
      break;
    case DownloadResult::Kind::Completed:
      if (same) {
        entries_.erase(it);
        return claim;
      }
      break;
    case DownloadResult::Kind::Failed:
      if (same && previous.retry_at && now < *previous.retry_at) return claim;
      break;
  }
  it->second = task;
  claim.claimed = true;
  return claim;
}

bool DownloadMap::finish(std::string_view name, const DownloadResult& task, DownloadResult result) {
  std::function<void(std::string_view, bool)> callback;
  const bool done = result.kind == DownloadResult::Kind::Completed;
  {
    std::lock_guard lock(mu_);
    // begin_download raises the flag under this same lock, so a replacement cannot slip in between
    // this test and the store.
    if (task.stop && task.stop->load()) return false;
    entries_.insert_or_assign(std::string(name), std::move(result));
    // Copied here and called after the unlock, so a callback may use the map without deadlocking
    // on the non-recursive mutex.
    callback = on_finish_;
  }
  if (callback) callback(name, done);
  return true;
}

void DownloadMap::on_finish(std::function<void(std::string_view, bool)> callback) {
  std::lock_guard lock(mu_);
  on_finish_ = std::move(callback);
}

}  // namespace corvane
