// Reconciler::with_config: the configuration check, the directories and the parts.
#include "reconciler/loop/reconciler.h"

#include "reconciler/loop/exit_step.h"
#include "reconciler/loop/reconcile_step.h"
#include "reconciler/store/end_record_file.h"
#include "util/async/runtime.h"
#include "util/async/task.h"
#include "util/log.h"

namespace corvane {

boost::asio::awaitable<Result<Reconciler>> Reconciler::with_config(ReconcilerConfig config, ControllerContext context,
                                                                   std::shared_ptr<const Clock> clock) {
  // A zero interval would make the loop spin and every heartbeat look hung.
  if (auto interval = config.reconcile_interval_duration(); interval && *interval <= Duration::zero()) {
    co_return fail(CorvaneError::config("Invalid reconcile interval: must be greater than 0"));
  }
  const async::BlockingExecutor pool = context.blocking;
  auto check = [config] { return config.validate(); };
  auto checking = async::run_blocking(pool, std::move(check));
  if (Status valid = co_await std::move(checking); !valid) co_return fail(std::move(valid.error()));

  auto create = [data_dir = config.data_dir] { return InstanceStore::create(data_dir); };
  auto creating = async::run_blocking(pool, std::move(create));
  Result<std::shared_ptr<InstanceStore>> store = co_await std::move(creating);
  if (!store) co_return fail(std::move(store.error()));

  // What an earlier orchestrator knew of ended instances: a service its policy keeps down stays down.
  auto load_ends = [data_dir = config.data_dir] { return load_end_records(data_dir); };
  auto loading_ends = async::run_blocking(pool, std::move(load_ends));
  std::map<std::string, EndedInstance> ends = co_await std::move(loading_ends);

  auto controller = std::make_shared<ServiceController>(*store, config.data_dir, config.cache_dir, std::move(context));
  auto locks = std::make_shared<async::KeyedMutex>();
  DiscoveryContext seen{pool, controller->context().process_env, controller->static_server_map(), config.data_dir,
                        config.cache_dir};
  auto cleanup = std::make_shared<DeadCleanup>(*store, seen, locks);
  auto discovery = std::make_shared<InstanceDiscovery>(*store, std::move(seen));
  log::info(kReconcilerTarget, "Initialized Reconciler with config: {}", config.debug_string());

  auto shared = std::make_shared<Shared>(std::move(*store), std::move(controller), std::move(discovery),
                                         std::move(cleanup), std::move(locks), std::move(clock));
  for (auto& [name, ended] : ends) shared->notes.ended(name, std::move(ended));
  // The end of a download decides its service's start: the loop need not wait for its tick. A
  // download that is done makes the start that set it going no start of this tick, so that the
  // pass starts the service; a failed one is tried again at the next tick.
  std::weak_ptr<Shared> weak = shared;
  shared->controller->downloads()->on_finish([weak](std::string_view name, bool done) {
    std::shared_ptr<Shared> alive = weak.lock();
    if (!alive) return;
    if (done) alive->notes.download_done(name);
    alive->loop.request_early_pass();
  });
  Reconciler reconciler(std::move(config), std::move(shared));
  reconciler.wake_steps_on_exit();
  co_return reconciler;
}

void Reconciler::wake_steps_on_exit() const {
  std::weak_ptr<Shared> weak = shared_;
  exit_watches().set_on_exit([config = config_, weak](std::string name, WatchedProcess ended) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    Reconciler reconciler(config, std::move(shared));
    boost::asio::any_io_executor io = reconciler.controller()->context().io;
    async::spawn(io, step_after_exit(std::move(reconciler), std::move(name), ended));
  });
}

}  // namespace corvane
