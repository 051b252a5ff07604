// ManifestIntake: the one way in for manifests, whatever their road (a request body, a file, a
// URL, the refresh, a LAN IP change, the restoration at start).
//
// Steps 1 to 4 of each call run under one AsyncMutex, so intakes never interleave; a file or a
// URL is read and parsed before the lock is taken, so a slow source holds up no other road:
//   1. build a ManifestPipeline with the values of this moment: the LAN IP (WARN "Failed to detect
//      LAN IP, using 127.0.0.1 as fallback"), the home directory (WARN "Failed to detect home
//      directory, using /tmp as fallback"; also for one that is not UTF-8), the stored overrides
//      (unreadable ones are ignored silently), the secret, the platform and the directories;
//   2. process the manifest (resolve, validate, overrides, render, validate);
//   3. append the history copy to the Store;
//   4. log INFO "Setting new manifest with {n} services" (target
//      "corvane::reconciler::reconciler") and hand the running copy to the ManifestSink.
// A failure in 1 to 3 returns its error and changes nothing: the sink, the history and the
// services keep what they had. Success gives the history copy with the input's applied_at.
// The blocking steps (detection, SQLite, file reads, the HTTP fetch) run on the blocking pool; the
// sink is called on the caller's executor. Callers may run on any executor, concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "orchestrator/last_lan_ip.h"
#include "orchestrator/manifest_sink.h"
#include "orchestrator/pipeline.h"
#include "orchestrator/store.h"
#include "orchestrator/transient_secret.h"
#include "platform/lan_ip.h"
#include "util/async/async_mutex.h"
#include "util/async/runtime.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane {

class ManifestIntake {
 public:
  static constexpr Duration kUrlTimeout = std::chrono::seconds(3);
  // The largest manifest body or file that is read.
  static constexpr std::size_t kMaxManifestBytes = 10 * 1024 * 1024;

  struct Parts {
    Platform platform;
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    std::shared_ptr<Store> store;
    std::shared_ptr<const TransientSecret> secret;
    std::shared_ptr<const platform::LanIpSource> lan_ip;
    std::shared_ptr<ManifestSink> sink;
    // Filled with the LAN IP of the first manifest that is applied, when still empty.
    std::shared_ptr<LastLanIp> last_lan_ip;
    async::BlockingExecutor pool;
  };

  explicit ManifestIntake(Parts parts) : parts_(std::move(parts)) {}

  // Applies `manifest` as it is (steps 1 to 4).
  boost::asio::awaitable<Result<Manifest>> set_manifest(Manifest manifest);

  // Logs INFO "Loading manifest from file: {path}" (target "corvane::manifest::manifest"), reads
  // the file (CorvaneError::FileSystem at `path`, "Failed to read manifest file: {reason}": the
  // system's error text, "not a regular file", "file is larger than 10485760 bytes" or "file is
  // not valid UTF-8"), parses and validates it (Manifest::from_string's errors, parse errors
  // without the values the file holds: "invalid type: string, expected struct Manifest at line 1
  // column 1"), sets its source to `path` and applies it.
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_file(std::string path);

  // Logs INFO "Loading manifest from URL: {url} (timeout: 3s)" with the URL's credentials, query
  // and fragment left out; refuses a URL that does not begin with "http://" or "https://" (Config
  // "URL must start with http:// or https://") before fetching anything; fetches it with the
  // Downloader under a 3 s limit (its Network errors: redirects only to http and https, no body
  // in any error text) and at most 10 MiB of body; parses and validates it (parse errors without
  // the body's values, as for a file); sets its source to `url` as given and applies it.
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_url(std::string url);

  // Under the same lock, reads the newest history entry and applies it again, rendered with the
  // values of this moment. Nothing stored, or a history that cannot be read: nullopt, and
  // `on_found` is not called. Otherwise `on_found` is called with the entry before it is applied,
  // and the result is that of set_manifest.
  boost::asio::awaitable<std::optional<Result<Manifest>>> reapply_latest(
      std::function<void(const Manifest&)> on_found = {});

  // Under the same lock, passes the newest history entry through a pipeline of this moment with
  // `overrides` in place of the stored ones. When that fails while the stored ones pass, its
  // error (the renderer's "Template error: ..." for a value that cannot render) is the answer and
  // `store` is not called: the stored overrides stay as they were. Otherwise, and when the history
  // holds no manifest or cannot be read, `store` runs on the pool and none is the answer, or
  // `store`'s failure. Then, with `apply`, that same rendering runs as set_manifest runs its own
  // (steps 3 and 4; the entry is not rendered again): its failure is the answer, with the
  // overrides stored all the same. A history that cannot be read gives its error once they are stored.
  boost::asio::awaitable<Result<std::optional<CorvaneError>>> store_overrides(ServiceOverrides overrides,
                                                                              std::function<Status()> store,
                                                                              bool apply);

 private:
  struct Applied {
    Result<PipelineOutput> output;
    std::string lan_ip;
  };
  // Steps 1 to 3, on the blocking pool; the caller holds the lock.
  static Applied prepare(const Parts& parts, const Manifest& manifest);
  // Step 3 of a successful rendering, on the blocking pool: its failure becomes the output's.
  static void record(const Parts& parts, Applied& applied);
  // Step 4, on the caller's executor: the history copy, or the output's failure.
  Result<Manifest> run(Applied applied);
  boost::asio::awaitable<Result<Manifest>> apply_locked(Manifest manifest);
  // Runs `read` on the pool, parses and validates its text and sets `source`, all without the
  // lock; then applies it under the lock.
  boost::asio::awaitable<Result<Manifest>> read_and_apply(std::function<Result<std::string>()> read,
                                                          std::string source);

  Parts parts_;
  async::AsyncMutex intake_;
};

// The pipeline for this moment (step 1 above).
ManifestPipeline create_pipeline(const Platform& platform, const std::string& lan_ip, const TransientSecret& secret,
                                 const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                                 Store& store);

}  // namespace corvane
