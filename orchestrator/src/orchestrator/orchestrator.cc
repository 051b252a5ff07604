// Orchestrator::with_config, is_running and the manifest roads.
#include "orchestrator/orchestrator.h"

#include <fmt/format.h>

#include <memory>

#include "orchestrator/reconciler_sink.h"
#include "util/async/runtime.h"

namespace corvane {

// Builds from the bottom up: lock, store, reconciler, then the parts that share them. A failure
// returns at once, and the locals end in reverse order, so the store's pointer is dropped before
// the directory lock.
boost::asio::awaitable<Result<Orchestrator>> Orchestrator::with_config(OrchestratorConfig config,
                                                                       OrchestratorContext context) {
  Platform platform = Platform::detect();
  // The pool is copied out here, and io below, before the controller they belong to is moved into
  // the reconciler.
  const async::BlockingExecutor pool = context.controller.blocking;
  // The directory is captured by value, so the job on the pool does not read this coroutine's
  // config.
  auto lock = [dir = config.data_dir] { return DataDirLock::acquire(dir); };
  auto locking = async::run_blocking(pool, std::move(lock));
  Result<DataDirLock> data_dir_lock = co_await std::move(locking);
  if (!data_dir_lock) co_return fail(std::move(data_dir_lock.error()));
  auto open = [store_config = StoreConfig{config.data_dir}] { return Store::with_config(store_config); };
  auto opening = async::run_blocking(pool, std::move(open));
  Result<std::shared_ptr<Store>> store = co_await std::move(opening);
  if (!store) co_return fail(std::move(store.error()));

  boost::asio::any_io_executor io = context.controller.io;
  auto building = Reconciler::with_config(config.reconciler_config(), std::move(context.controller));
  Result<Reconciler> reconciler = co_await std::move(building);
  if (!reconciler) co_return fail(std::move(reconciler.error()));
  auto held_lock = std::make_shared<const DataDirLock>(std::move(*data_dir_lock));
  // The claim only looks at the lock: the lock ends with this orchestrator, however long a task of
  // its reconciler outlives it, and such a task then finds its claim lost rather than act.
  reconciler->directory_claim().set_check(
      [weak = std::weak_ptr<const DataDirLock>(held_lock), dir = config.data_dir]() -> Status {
        // The locked pointer keeps the directory lock held until check returns, even if the last
        // orchestrator copy goes meanwhile.
        if (const std::shared_ptr<const DataDirLock> lock = weak.lock()) return lock->check();
        return fail(CorvaneError::state(fmt::format(
            "Data directory '{}' is no longer locked by this orchestrator: the orchestrator has ended", dir.string())));
      });

  std::shared_ptr<const platform::LanIpSource> lan_ip = std::move(context.lan_ip);
  if (!lan_ip) lan_ip = std::make_shared<const platform::LinuxLanIp>();
  auto secret = std::make_shared<const TransientSecret>();
  auto last_lan_ip = std::make_shared<LastLanIp>();
  // The intake gets copies of the same pointers that Shared takes below, so both work on one
  // store, secret and LAN IP cell. The moves into Shared therefore have to come after this.
  auto intake = std::make_shared<ManifestIntake>(
      ManifestIntake::Parts{platform, config.data_dir, config.cache_dir, *store, secret, lan_ip,
                            std::make_shared<ReconcilerSink>(*reconciler), last_lan_ip, pool});
  // Initialisers must keep the order of the members in Shared. Those not named, such as the task
  // slots and the token, start from their defaults.
  auto shared = std::shared_ptr<Shared>(new Shared{
      .data_dir_lock = std::move(held_lock),
      .store = std::move(*store),
      .reconciler = std::move(*reconciler),
      .secret = std::move(secret),
      .lan_ip = std::move(lan_ip),
      .last_lan_ip = std::move(last_lan_ip),
      .intake = std::move(intake),
      .io = std::move(io),
      .started_at = now_utc(),
  });
  co_return Orchestrator(std::move(config), std::move(platform), std::move(shared));
}

boost::asio::awaitable<bool> Orchestrator::is_running() const {
  // Neither answer waits for a start or a stop under way (a stop of every service takes long).
  const bool refresh_held = refresh_task().shown.held();
  // The slot was read before this wait, so a refresh task that starts meanwhile is not counted.
  const bool loop_running = co_await reconciler().is_running();
  co_return refresh_held || loop_running;
}

// The coroutine holds only a pointer to this handle, so the handle must outlive the await; the
// manifest itself is moved into the coroutine's frame.
boost::asio::awaitable<Result<Manifest>> Orchestrator::set_manifest(Manifest manifest) const {
  co_return co_await intake().set_manifest(std::move(manifest));
}

boost::asio::awaitable<Result<Manifest>> Orchestrator::set_manifest_from_file(std::string path) const {
  co_return co_await intake().set_manifest_from_file(std::move(path));
}

boost::asio::awaitable<Result<Manifest>> Orchestrator::set_manifest_from_url(std::string url) const {
  co_return co_await intake().set_manifest_from_url(std::move(url));
}

}  // namespace corvane
