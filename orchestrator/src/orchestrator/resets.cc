/*
 * Carries out the database, cache and data resets. Each takes the lifecycle lock first, then makes
 * its checks, and only then hands the disk work to the blocking executor, so that a refusal comes
 * before anything is deleted. The two directory resets share one chain of checks and one routine
 * that empties and recreates the directory; the data reset runs that routine inside
 * Store::recreate. The database reset works through the store alone and needs neither.
 */
#include "orchestrator/resets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "util/async/runtime.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The absolute, normalised form, with symbolic links resolved as far as the path exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  // The nearest existing part is resolved and the rest is appended, so a directory that does not
  // exist yet can still be compared.
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : r;
}

// Sorting makes the error text independent of the map's order: "web" and "api" always give "api,
// web".
std::string names_of(const InstanceMap& instances) {
  std::vector<std::string> names;
  for (const auto& [name, instance] : instances) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

// Root and home are compared in resolved form, so a link or a spelling with ".." that leads to
// either is caught as well.
std::optional<std::string> unsafe_reset_target(const fs::path& dir) {
  const fs::path target = resolved(dir);
  if (target == target.root_path()) return "it is the root directory";
  // With HOME unset or empty there is nothing to compare with, and this test is skipped.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    if (target == resolved(home)) return "it is the home directory";
  }
  std::error_code ec;
  // Looks at the path itself without following a link, so a symbolic link is refused as "not a
  // directory" even when it points to one. A missing path passes, because the reset can create it.
  const fs::file_status status = fs::symlink_status(dir, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(status)) return "it is not a directory";
  return std::nullopt;
}

Status remove_and_recreate(const fs::path& dir, std::string_view what, std::optional<std::string_view> keep) {
  std::error_code ec;
  // Captures ec by reference, so the message describes the error present when the lambda is
  // called.
  auto removal_failed = [&] {
    return fail(CorvaneError::state(fmt::format("Failed to remove {} directory: {}", what, ec.message())));
  };
  if (keep && fs::is_directory(dir, ec)) {
    // Emptied in place: the kept entry stays where its holders opened it.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Only direct entries are compared with the kept name; one of the same name further down
      // goes with its parent.
      if (it->path().filename() == *keep) continue;
      fs::remove_all(it->path(), ec);
    }
    if (ec) return removal_failed();
  } else if (fs::exists(fs::symlink_status(dir, ec))) {
    // A link found here is removed itself and its target is left alone. A failure returns before
    // the directory is recreated, so part of the contents may be gone.
    fs::remove_all(dir, ec);
    if (ec) return removal_failed();
  }
  // Does nothing for a directory emptied in place, and creates one that was removed or never
  // existed.
  fs::create_directories(dir, ec);
  if (ec) return fail(CorvaneError::state(fmt::format("Failed to recreate {} directory: {}", what, ec.message())));
  return {};
}

// The refusals shared by the directory resets; none when the reset may go on.
static boost::asio::awaitable<Status> check_directory_reset(const Orchestrator& self, const fs::path& dir,
                                                            std::string_view what) {
  // The claim's failure is returned unchanged, ahead of the messages that name the directory.
  if (Status held = self.reconciler().directory_claim().check(); !held) co_return held;
  const bool running = co_await self.is_running();
  if (running) co_return fail(CorvaneError::state(fmt::format("Cannot reset {} while orchestrator is running", what)));
  if (auto reason = unsafe_reset_target(dir)) {
    co_return fail(
        CorvaneError::state(fmt::format("Refusing to reset {} directory '{}': {}", what, dir.string(), *reason)));
  }
  Result<Discovered> live = co_await self.reconciler().discover();
  if (live && !live->running.empty()) {
    co_return fail(CorvaneError::state(
        fmt::format("Cannot reset {} while services are running: {}", what, names_of(live->running))));
  }
  co_return Status{};
}

boost::asio::awaitable<Status> Orchestrator::reset_database() const {
  const async::AsyncMutex::Guard lifecycle = co_await lifecycle_mutex().lock();
  // Makes its own two checks instead of calling check_directory_reset: no directory is removed
  // here, so live service processes do not prevent this reset.
  if (Status held = reconciler().directory_claim().check(); !held) co_return held;
  const bool running = co_await is_running();
  if (running) co_return fail(CorvaneError::state("Cannot reset database while orchestrator is running"));
  auto reset = [store = store()] { return store->reset(); };
  auto resetting = async::run_blocking(blocking(), std::move(reset));
  co_return co_await std::move(resetting);
}

boost::asio::awaitable<Status> Orchestrator::reset_cache() const {
  const async::AsyncMutex::Guard lifecycle = co_await lifecycle_mutex().lock();
  Status allowed = co_await check_directory_reset(*this, config().cache_dir, "cache");
  if (!allowed) co_return allowed;
  auto reset = [dir = config().cache_dir] { return remove_and_recreate(dir, "cache"); };
  auto resetting = async::run_blocking(blocking(), std::move(reset));
  Status done = co_await std::move(resetting);
  // Runs even when the removal failed, since some of the downloaded files may be gone by then.
  // Downloads still in progress keep their entries.
  reconciler().controller()->downloads()->clear_finished();
  co_return done;
}

boost::asio::awaitable<Status> Orchestrator::reset_data() const {
  const async::AsyncMutex::Guard lifecycle = co_await lifecycle_mutex().lock();
  Status allowed = co_await check_directory_reset(*this, config().data_dir, "data");
  if (!allowed) co_return allowed;
  auto reset = [store = store(), dir = config().data_dir] {
    // The callback runs on the blocking executor within this closure's call, so its references to
    // the closure's copy of dir stay valid.
    return store->recreate([&]() -> Status {
      if (Status done = remove_and_recreate(dir, "data", DataDirLock::kFileName); !done) return done;
      std::error_code ec;  // the reconciler's services directory, as it was created at start
      // Emptying the directory took "services" with it; only the lock file was kept.
      std::filesystem::create_directories(dir / "services", ec);
      if (ec) return fail(CorvaneError::state(fmt::format("Failed to recreate data directory: {}", ec.message())));
      return {};
    });
  };
  auto resetting = async::run_blocking(blocking(), std::move(reset));
  co_return co_await std::move(resetting);
}

}  // namespace corvane
