// Updater: what the update check needs of the application's updater: ask the feed, download and
// install a package, restart into it. feed_updater.h implements it; the check's tests fake it.
// Every call blocks its calling thread (a worker, never the window's thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace corvane::desktop {

struct AvailableUpdate {
  std::string current_version;  // the running application's
  std::string version;          // the offered one, strictly newer
  std::string url;              // the package
  std::string signature;        // the text of its minisign signature file
};

class Updater {
 public:
  // Told of each chunk of the package received: its length and the announced size, if any.
  using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

  virtual ~Updater() = default;

  // The offered update; nullopt when the feed offers nothing newer than the running version.
  virtual std::expected<std::optional<AvailableUpdate>, std::string> check() = 0;

  // Downloads the package (calling `on_chunk` per chunk, then `on_downloaded` once it is whole),
  // verifies its signature and installs it. A failure leaves the installed application as it was.
  virtual std::expected<void, std::string> download_and_install(const AvailableUpdate& update,
                                                                const ChunkCallback& on_chunk,
                                                                const std::function<void()>& on_downloaded) = 0;

  // Runs the installed application in place of this process; returns only when that fails.
  virtual std::string restart() = 0;
};

}  // namespace corvane::desktop
