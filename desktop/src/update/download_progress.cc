/*
 * Adds each chunk to a running byte count and, when the size is known, turns it into a percentage
 * that is logged and sent as an event once it has moved far enough.
 */
#include "update/download_progress.h"

#include <nlohmann/json.hpp>
#include <string>

namespace corvane::desktop {

void DownloadProgress::on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
  std::lock_guard received_lock(received_mutex_);
  received_ += length;
  if (!total) {
    console_.out("Downloaded: " + std::to_string(received_) + " bytes");
    return;
  }
  const double share = static_cast<double>(received_) / static_cast<double>(*total) * 100.0;
  // Not below 255 covers a size of 0 too (infinity, or NaN for nothing of nothing).
  const std::uint8_t percentage = share < 255.0 ? static_cast<std::uint8_t>(share) : 255;
  std::lock_guard reported_lock(reported_mutex_);
  // The sum is computed as int, so it cannot wrap near 255. After a report at 33, 37 stays silent
  // and 38 passes; 100 passes even after 96.
  if (percentage < last_reported_ + 5 && percentage != 100) return;
  last_reported_ = percentage;
  console_.out("Download progress: " + std::to_string(percentage) + "% (" + std::to_string(received_) + "/" +
               std::to_string(*total) + ")");
  events_.send(kUpdateProgressEvent,
               nlohmann::json{{"downloaded", received_}, {"percentage", percentage}, {"total", *total}});
}

}  // namespace corvane::desktop
