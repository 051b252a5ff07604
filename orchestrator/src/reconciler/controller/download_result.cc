#include "reconciler/controller/download_result.h"

namespace corvane {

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

std::optional<DownloadResult> DownloadMap::begin_download(std::string_view name,
                                                          const std::filesystem::path& extracted) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = entries_.try_emplace(std::string(name), DownloadResult::in_progress());
  if (inserted) return std::nullopt;
  DownloadResult previous = it->second;
  switch (previous.kind) {
    case DownloadResult::Kind::InProgress:
      return previous;
    case DownloadResult::Kind::Completed:
      if (previous.path == extracted) {
        entries_.erase(it);
        return previous;
      }
      break;
    case DownloadResult::Kind::Failed:
      break;
  }
  it->second = DownloadResult::in_progress();
  return previous;
}

}  // namespace corvane
