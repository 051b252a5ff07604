// FeedUpdater: the application's updater over an update feed on HTTP(S).
//
// check(): fetches the release document at the feed address under `feed_timeout` (at most
// `max_feed_bytes`), and offers its package for this build's platform only when its version is
// strictly newer (semver.h precedence) than the running one. Errors: the Downloader's texts
// (reconciler/controller/downloader.h), release_document.h's, and
// "release {version} has no package for {platform}".
//
// download_and_install(): one at a time in the process; a second call while one runs fails at once
// with "an update is already being installed". In a new work directory beside the install tree it
// downloads the package (under `package_timeout`, at most `max_package_bytes`; a download that
// receives nothing for `package_stall_limit` fails with the Downloader's text), verifies its
// minisign signature against the trusted key (minisign.h) before anything is unpacked, and installs
// it (package_install.h). The work directory is removed in every case, and at the process's end
// when that comes first (startup/exit_cleanup.h); a failure leaves the install
// tree as it was. Errors: "cannot prepare the update: {errno text}", and the texts of the Downloader,
// minisign.h and package_install.h.
//
// restart(): runs the program in the install tree with the arguments this run was started with
// (platform/replace_process.h); returns its error text only when that fails.
// The calls block; callable from any worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/semver.h"
#include "config/app_config.h"
#include "reconciler/controller/unpack_budget.h"
#include "update/minisign.h"
#include "update/updater.h"
#include "util/duration.h"

namespace corvane::desktop {

struct FeedUpdaterOptions {
  std::string feed_url;  // the endpoint with {{target}} and {{arch}} filled in
  std::string platform;  // the release document's key: "{target}-{arch}"
  MinisignPublicKey key;
  std::string current_version;         // the running application's, a valid semantic version
  std::filesystem::path install_dir;   // the tree the package replaces
  std::string program;                 // the executable's name in that tree
  std::vector<std::string> arguments;  // this run's, argv[0] included
  Duration feed_timeout = std::chrono::seconds(30);
  Duration package_timeout = std::chrono::hours(1);
  Duration package_stall_limit = std::chrono::seconds(30);
  std::size_t max_feed_bytes = std::size_t{1} << 20;
  std::size_t max_package_bytes = std::size_t{1} << 30;
  UnpackLimits unpack_limits{.max_bytes = std::uint64_t{4} << 30};
};

class FeedUpdater : public Updater {
 public:
  explicit FeedUpdater(FeedUpdaterOptions options) : options_(std::move(options)) {}

  std::expected<std::optional<AvailableUpdate>, std::string> check() override;
  std::expected<void, std::string> download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                                        const std::function<void()>& on_downloaded) override;
  std::string restart() override;

 private:
  FeedUpdaterOptions options_;
};

// The updater of the application configuration for the running executable (its directory is the
// install tree): nullopt when the configuration has no endpoint, its key or version does not
// parse, or the executable cannot be found.
std::optional<FeedUpdater> configured_updater(const AppConfig& config, std::vector<std::string> arguments);

}  // namespace corvane::desktop
