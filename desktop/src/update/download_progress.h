// DownloadProgress: the progress reports of one update download, to the console and the page.
//
// For each chunk received (its length, and the package's announced size when there is one):
//   - with a size: percentage = received / total x 100 in double precision, truncated and capped at
//     255; when it has risen by at least 5 since the last report, or is 100, it becomes the last
//     report: "Download progress: {percentage}% ({received}/{total})" and the event
//     "update-download-progress" {"downloaded": received, "percentage": p, "total": total};
//   - without a size: "Downloaded: {received} bytes" for every chunk, and no event.
// Thread-safe: the received count's lock is held for the whole call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "service/daemon_service.h"
#include "startup/console.h"

namespace corvane::desktop {

inline constexpr char kUpdateProgressEvent[] = "update-download-progress";

class DownloadProgress {
 public:
  DownloadProgress(Console& console, EventSink& events) : console_(console), events_(events) {}

  void on_chunk(std::size_t length, std::optional<std::uint64_t> total);

 private:
  Console& console_;
  EventSink& events_;
  std::mutex received_mutex_;
  std::uint64_t received_ = 0;
  std::mutex reported_mutex_;
  std::uint8_t last_reported_ = 0;
};

}  // namespace corvane::desktop
