#include "orchestrator/manifest_intake.h"

#include "manifest/unread_keys.h"
#include "orchestrator/manifest_sources.h"
#include "platform/user_dirs.h"
#include "reconciler/loop/log_target.h"
#include "util/url_redaction.h"
#include "util/log.h"
#include "util/utf8.h"

namespace corvane {
namespace {

constexpr const char* kManifestTarget = "corvane::manifest::manifest";
constexpr const char* kIntakeTarget = "corvane::orchestrator::manifest";
constexpr const char* kFallbackLanIp = "127.0.0.1";

std::string detect_lan_ip(const platform::LanIpSource& source) {
  if (auto ip = source.lan_ip()) return *ip;
  log::warn(kIntakeTarget, "Failed to detect LAN IP, using 127.0.0.1 as fallback");
  return kFallbackLanIp;
}

std::string detect_home_dir() {
  auto home = platform::home_dir();
  if (home && is_valid_utf8(home->native())) return home->native();
  log::warn(kIntakeTarget, "Failed to detect home directory, using /tmp as fallback");
  return "/tmp";
}

}  // namespace

ManifestPipeline create_pipeline(const Platform& platform, const std::string& lan_ip, const TransientSecret& secret,
                                 const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                                 Store& store) {
  ManifestPipeline pipeline;
  pipeline.platform = platform;
  pipeline.host_vars = {platform.os, platform.arch, lan_ip, detect_home_dir(), secret.value()};
  pipeline.orchestrator_vars = {std::string(kOrchestratorVersion), data_dir, cache_dir};
  // Overrides that cannot be read are left out without a word: the manifest still applies.
  if (auto overrides = store.get_service_overrides(); overrides && *overrides) {
    pipeline.overrides = std::move(**overrides);
  }
  return pipeline;
}

ManifestIntake::Applied ManifestIntake::prepare(const Parts& parts, const Manifest& manifest) {
  Applied applied;
  applied.lan_ip = detect_lan_ip(*parts.lan_ip);
  const ManifestPipeline pipeline =
      create_pipeline(parts.platform, applied.lan_ip, *parts.secret, parts.data_dir, parts.cache_dir, *parts.store);
  applied.output = pipeline.process(manifest);
  record(parts, applied);
  return applied;
}

void ManifestIntake::record(const Parts& parts, Applied& applied) {
  if (!applied.output) return;
  // The history takes the manifest before it runs, so what runs is always the newest entry.
  if (auto stored = parts.store->append_manifest(applied.output->history); !stored) {
    applied.output = fail(stored.error());
  }
}

Result<Manifest> ManifestIntake::run(Applied applied) {
  if (!applied.output) return fail(applied.output.error());
  Manifest& running = applied.output->running;
  log::info(kReconcilerTarget, "Setting new manifest with {} services", running.services.size());
  parts_.sink->set_manifest(std::make_shared<const Manifest>(std::move(running)));
  if (parts_.last_lan_ip) parts_.last_lan_ip->seed(applied.lan_ip);
  return std::move(applied.output->history);
}

boost::asio::awaitable<Result<Manifest>> ManifestIntake::apply_locked(Manifest manifest) {
  // (lambda and awaitable kept in locals: g++ 12 mishandles such temporaries in a co_await)
  auto job = [parts = parts_, manifest = std::move(manifest)] { return prepare(parts, manifest); };
  auto preparing = async::run_blocking(parts_.pool, std::move(job));
  Applied applied = co_await std::move(preparing);
  co_return run(std::move(applied));
}

boost::asio::awaitable<Result<Manifest>> ManifestIntake::set_manifest(Manifest manifest) {
  auto guard = co_await intake_.lock();
  co_return co_await apply_locked(std::move(manifest));
}

boost::asio::awaitable<Result<Manifest>> ManifestIntake::set_manifest_from_file(std::string path) {
  log::info(kManifestTarget, "Loading manifest from file: {}", utf8_lossy(path));
  auto job = [path] { return read_manifest_file(path, kMaxManifestBytes); };
  co_return co_await read_and_apply(std::move(job), std::move(path));
}

boost::asio::awaitable<Result<Manifest>> ManifestIntake::set_manifest_from_url(std::string url) {
  log::info(kManifestTarget, "Loading manifest from URL: {} (timeout: {})", utf8_lossy(redact_url(url)),
            format_duration_short(kUrlTimeout));
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    co_return fail(CorvaneError::config("URL must start with http:// or https://"));
  }
  auto job = [url] { return fetch_manifest_text(url, kUrlTimeout, kMaxManifestBytes); };
  co_return co_await read_and_apply(std::move(job), std::move(url));
}

boost::asio::awaitable<Result<Manifest>> ManifestIntake::read_and_apply(std::function<Result<std::string>()> read,
                                                                        std::string source) {
  auto reading = async::run_blocking(parts_.pool, std::move(read));
  auto text = co_await std::move(reading);
  if (!text) co_return fail(text.error());
  // Whatever the file or the answer holds stays out of the error text (it may be a key file).
  std::vector<std::string> unread;
  auto manifest = Manifest::from_string(*text, doc::QuotedValues::LeftOut, &unread);
  if (!manifest) co_return fail(manifest.error());
  warn_unread_keys(unread);
  manifest->source = std::move(source);
  // Only now, with the manifest in hand: a slow source never holds up the other roads.
  auto guard = co_await intake_.lock();
  co_return co_await apply_locked(std::move(*manifest));
}

boost::asio::awaitable<std::optional<Result<Manifest>>> ManifestIntake::reapply_latest(
    std::function<void(const Manifest&)> on_found) {
  auto guard = co_await intake_.lock();
  auto job = [store = parts_.store] { return store->get_latest_manifest(); };
  auto reading = async::run_blocking(parts_.pool, std::move(job));
  auto latest = co_await std::move(reading);
  if (!latest || !*latest) co_return std::nullopt;
  if (on_found) on_found(**latest);
  co_return co_await apply_locked(std::move(**latest));
}

boost::asio::awaitable<Result<std::optional<CorvaneError>>> ManifestIntake::store_overrides(
    ServiceOverrides overrides, std::function<Status()> store, bool apply) {
  auto guard = co_await intake_.lock();
  struct Stored {
    Result<std::optional<CorvaneError>> answer = std::nullopt;
    std::optional<Applied> applied;  // the rendering to run
  };
  auto job = [parts = parts_, overrides = std::move(overrides), store = std::move(store), apply]() -> Stored {
    Stored outcome;
    const Result<std::optional<Manifest>> latest = parts.store->get_latest_manifest();
    std::optional<Applied> rendered;
    if (latest && *latest) {
      Applied with_new;
      with_new.lan_ip = detect_lan_ip(*parts.lan_ip);
      const ManifestPipeline pipeline = create_pipeline(parts.platform, with_new.lan_ip, *parts.secret, parts.data_dir,
                                                        parts.cache_dir, *parts.store);
      ManifestPipeline changed = pipeline;
      changed.overrides = overrides;
      with_new.output = changed.process(**latest);
      // Refused only for what the new overrides bring: an entry that fails with the stored ones
      // too is the history's own fault, and the change goes on (its application reports it).
      if (!with_new.output && pipeline.process(**latest)) {
        outcome.answer = std::optional<CorvaneError>(std::move(with_new.output.error()));
        return outcome;
      }
      rendered = std::move(with_new);
    }
    if (Status stored = store(); !stored) {
      outcome.answer = fail(std::move(stored.error()));
      return outcome;
    }
    if (!latest) {
      outcome.answer = fail(latest.error());
    } else if (apply && rendered) {
      // The rendering that was checked is the one that runs: the manifest is rendered once.
      record(parts, *rendered);
      outcome.applied = std::move(rendered);
    }
    return outcome;
  };
  auto storing = async::run_blocking(parts_.pool, std::move(job));
  Stored outcome = co_await std::move(storing);
  if (outcome.applied) {
    if (Result<Manifest> ran = run(std::move(*outcome.applied)); !ran) co_return fail(std::move(ran.error()));
  }
  co_return std::move(outcome.answer);
}

}  // namespace corvane
