/*
 * Finds a newer release in a feed and puts its package in place of the running program's
 * directory. check() turns the feed's text into an offer, and download_and_install() takes that
 * offer through download, signature check and install, each step returning early on failure. Two
 * scoped objects carry the cleanup: one holds the process-wide install turn, the other the work
 * directory, so every return path gives both back. The restart is a separate call, made by the
 * caller after a successful install.
 */
#include "update/feed_updater.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "config/update_endpoint.h"
#include "platform/own_executable.h"
#include "platform/replace_process.h"
#include "reconciler/controller/downloader.h"
#include "reconciler/controller/temp_name.h"
#include "reconciler/controller/unpack.h"
#include "startup/exit_cleanup.h"
#include "update/package_install.h"
#include "update/release_document.h"
#include "util/errno_text.h"
#include "util/utf8.h"

namespace corvane::desktop {
namespace {

// The process's one install at a time.
std::atomic<bool> installing{false};

// Takes the turn for as long as the object lives. The exchange returns the earlier value, so of
// two simultaneous callers just one sees false and holds the turn. The destructor releases only a
// held turn; otherwise a refused caller would end the turn of the install still running.
class InstallTurn {
 public:
  InstallTurn() : held_(!installing.exchange(true)) {}
  ~InstallTurn() {
    if (held_) installing.store(false);
  }
  InstallTurn(const InstallTurn&) = delete;
  InstallTurn& operator=(const InstallTurn&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// A directory of its own beside the install tree, removed with all it holds when the update ends.
class WorkDir {
 public:
  static std::expected<WorkDir, std::string> create(const std::filesystem::path& install_dir) {
    // For an install directory named corvane-app the prefix is ".corvane-app-update-".
    const std::string prefix = std::string(".").append(install_dir.filename().string()).append("-update-");
    const std::filesystem::path path = install_dir.parent_path() / temp_name(prefix, ".tmp");
    // mkdir fails on a path that already exists, so an update never works in a directory left by
    // something else. Mode 0700 keeps other users out of it.
    if (::mkdir(path.c_str(), 0700) != 0) {
      return std::unexpected("cannot prepare the update: " + errno_description(errno));
    }
    return WorkDir(path);
  }
  // Emptying the source's path makes its destructor do nothing, so the directory is removed once,
  // by the object that now owns it.
  WorkDir(WorkDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    if (path_.empty()) return;
    // The tree goes first and the exit registration after it, so a process end between the two
    // still finds the path registered.
    remove_tree(path_);
    forget_at_exit(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Removed at the process's end too, should that come first (a quit or a restart meanwhile).
  explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) { remove_at_exit(path_); }
  std::filesystem::path path_;
};

}  // namespace

std::expected<std::optional<AvailableUpdate>, std::string> FeedUpdater::check() {
  auto downloader = Downloader::with_timeout(options_.feed_timeout);
  if (!downloader) return std::unexpected(downloader.error().message());
  auto text = downloader->download_text(options_.feed_url, options_.max_feed_bytes);
  if (!text) return std::unexpected(text.error().message());
  auto release = parse_release_document(*text, options_.platform);
  if (!release) return std::unexpected(release.error());
  const auto current = parse_semver(options_.current_version);
  if (!current) return std::unexpected(current.error());
  // An equal version counts as nothing new: 1.1.0+build.7 is not offered to 1.1.0, since build
  // metadata has no part in precedence.
  if (precedence(release->version, *current) <= 0) return std::nullopt;
  // Asked only after the version comparison, so a release that is not newer may lack this
  // platform's package without making the check fail.
  if (!release->package) {
    return std::unexpected("release " + clipped(release->version_text) + " has no package for " + options_.platform);
  }
  return AvailableUpdate{.current_version = options_.current_version,
                         .version = release->version_text,
                         .url = release->package->url,
                         .signature = release->package->signature};
}

std::expected<void, std::string> FeedUpdater::download_and_install(const AvailableUpdate& update,
                                                                   const ChunkCallback& on_chunk,
                                                                   const std::function<void()>& on_downloaded) {
  // Declared before the work directory and so destroyed after it: the next install cannot begin
  // until this one's files have been cleared away.
  const InstallTurn turn;
  if (!turn.held()) return std::unexpected("an update is already being installed");
  auto work = WorkDir::create(options_.install_dir);
  if (!work) return std::unexpected(work.error());
  auto downloader = Downloader::with_timeout(options_.package_timeout, options_.package_stall_limit);
  if (!downloader) return std::unexpected(downloader.error().message());
  const std::filesystem::path package = work->path() / "package.tar.gz";
  if (auto got = downloader->download_to_file(update.url, package, options_.max_package_bytes, on_chunk); !got) {
    return std::unexpected(got.error().message());
  }
  // The callback may be empty. It marks the end of the transfer only; the signature has not been
  // checked yet and may still be refused.
  if (on_downloaded) on_downloaded();
  if (auto verified = verify_minisign(options_.key, update.signature, package); !verified) return verified;
  return install_package(package, options_.install_dir, options_.program, options_.unpack_limits);
}

std::string FeedUpdater::restart() {
  const auto replaced = platform::replace_process(options_.install_dir / options_.program, options_.arguments);
  return replaced ? std::string() : replaced.error().message();
}

std::optional<FeedUpdater> configured_updater(const AppConfig& config, std::vector<std::string> arguments) {
  // Only the first endpoint is used below. The version is parsed here so that an unusable one
  // gives no updater, rather than one whose every check fails.
  if (config.updater.endpoints.empty() || !parse_semver(config.version)) return std::nullopt;
  auto key = parse_minisign_public_key(config.updater.pubkey);
  if (!key) return std::nullopt;
  auto executable = platform::own_executable();
  if (!executable) return std::nullopt;
  return FeedUpdater({.feed_url = expand_update_endpoint(config.updater.endpoints.front()),
                      .platform = std::string(kUpdateTarget) + "-" + std::string(kUpdateArch),
                      .key = *key,
                      .current_version = config.version,
                      .install_dir = executable->parent_path(),
                      .program = executable->filename().string(),
                      .arguments = std::move(arguments)});
}

}  // namespace corvane::desktop
