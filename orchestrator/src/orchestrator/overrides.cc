/*
 * Reads, stores and clears the service overrides, and carries a change over to the manifest that
 * runs. Setting gives the intake the store write as a callback, along with whether the loop runs,
 * so that checking, writing and switching happen in one call there. Clearing removes them on the
 * blocking executor first and only then has the newest history manifest applied again.
 */
#include "orchestrator/overrides.h"

#include "util/async/runtime.h"

namespace corvane {
namespace {

// Re-applies the newest history manifest while the loop runs.
boost::asio::awaitable<Status> reapply_if_running(const Orchestrator& self) {
  auto read = [store = self.store()] { return store->get_latest_manifest(); };
  auto reading = async::run_blocking(self.blocking(), std::move(read));
  Result<std::optional<Manifest>> latest = co_await std::move(reading);
  if (!latest) co_return fail(std::move(latest.error()));
  // An empty history is a success: there is nothing to render again.
  if (!*latest) co_return Status{};
  const bool running = co_await self.reconciler().is_running();
  if (!running) co_return Status{};
  std::optional<Result<Manifest>> applied = co_await self.intake().reapply_latest();
  if (applied && !*applied) co_return fail(std::move(applied->error()));
  co_return Status{};
}

}  // namespace

Result<std::optional<ServiceOverrides>> Orchestrator::get_service_overrides() const {
  return store()->get_service_overrides();
}

Result<std::optional<std::shared_ptr<const std::string>>> Orchestrator::get_service_overrides_json() const {
  return store()->get_service_overrides_json();
}

boost::asio::awaitable<Result<OverridesChange>> Orchestrator::set_service_overrides(ServiceOverrides overrides) const {
  // The rendering that checks the new overrides is the one that runs while the loop runs.
  const bool running = co_await reconciler().is_running();
  // The callback takes its own copy because `overrides` itself is moved into the intake in the
  // next statement.
  auto write = [store = store(), overrides] { return store->set_service_overrides(overrides); };
  Result<std::optional<CorvaneError>> stored =
      co_await intake().store_overrides(std::move(overrides), std::move(write), running);
  // Only the outer error is a failure of the call; a refusal is the inner value and goes back
  // inside a successful result.
  if (!stored) co_return fail(std::move(stored.error()));
  co_return OverridesChange{std::move(*stored)};
}

boost::asio::awaitable<Status> Orchestrator::clear_service_overrides() const {
  auto clear = [store = store()] { return store->clear_service_overrides(); };
  auto clearing = async::run_blocking(blocking(), std::move(clear));
  Status cleared = co_await std::move(clearing);
  if (!cleared) co_return cleared;
  co_return co_await reapply_if_running(*this);
}

}  // namespace corvane
