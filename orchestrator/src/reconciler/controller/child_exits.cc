/*
 * Turns the end of a child process into a status that can be fetched once. reap() files an empty
 * entry under PID and start ticks and spawns a detached wait; record() later fills the entry and
 * sets its event, which wakes a take() that removes the entry. The waits share the table through a
 * shared_ptr, so one may outlive the ChildExits object that began it.
 */
#include "reconciler/controller/child_exits.h"

#include <string.h>

#include <chrono>

#include <fmt/format.h>

#include "reconciler/controller/service_controller.h"
#include "util/async/spawn_detached.h"
#include "util/async/wait_or_timeout.h"

namespace corvane {
namespace {

namespace asio = boost::asio;

}  // namespace

void ChildExits::State::record(Key key, platform::ExitStatus status) {
  async::Event reaped;
  {
    std::lock_guard lock(mu);
    auto it = children.find(key);
    if (it == children.end()) return;  // dropped meanwhile
    it->second.status = status;
    // Copied because the loop below may erase entries and set() comes after the unlock; copies of
    // an Event share one state.
    reaped = it->second.reaped;
    ended.push_back(key);
    while (ended.size() > kKept) {
      children.erase(ended.front());
      ended.pop_front();
    }
  }
  reaped.set();  // (outside the lock: the waiter takes it)
}

void ChildExits::reap(const asio::any_io_executor& io, pid_t pid, std::uint64_t start_ticks, UniqueFd pidfd) {
  const Key key{pid, start_ticks};
  {
    std::lock_guard lock(state_->mu);
    // A PID given again: the entry of the child that had it before is of no use any more.
    if (auto it = state_->children.find(key); it != state_->children.end()) {
      // A key left behind here would later evict the new child's entry.
      std::erase(state_->ended, key);
      state_->children.erase(it);
    }
    // Filed before the wait is spawned: record() drops a status that has no entry.
    state_->children.emplace(key, Child{});
  }
  // Captures nothing: the lambda object dies when reap() returns, while parameters live on in the
  // coroutine's frame.
  auto wait = [](std::shared_ptr<State> state, Key key, UniqueFd pidfd) -> asio::awaitable<void> {
    Result<platform::ExitStatus> status = co_await platform::wait_for_exit(key.first, pidfd.get());
    if (status) {
      state->record(key, *status);
    } else {
      // The event stays unset, so a take() already waiting runs to its limit.
      std::lock_guard lock(state->mu);
      state->children.erase(key);
    }
  };
  async::spawn_detached(io, wait(state_, key, std::move(pidfd)), kControllerTarget,
                        fmt::format("Waiting for the exit of PID {}", key.first));
}

asio::awaitable<std::optional<platform::ExitStatus>> ChildExits::take(std::uint32_t pid, std::uint64_t start_ticks,
                                                                      Duration limit) {
  const Key key{static_cast<pid_t>(pid), start_ticks};
  async::Event reaped;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->children.find(key);
    if (it == state_->children.end()) co_return std::nullopt;
    reaped = it->second.reaped;
  }
  // Testing is_set() first lets a limit of 0 still fetch a recorded status. After a timeout the
  // entry stays for a later take().
  if (!reaped.is_set() && !co_await async::wait_or_timeout(reaped.wait(), limit)) co_return std::nullopt;
  std::lock_guard lock(state_->mu);
  auto it = state_->children.find(key);
  // (another take may have had it meanwhile, or a newer child with its key dropped it)
  if (it == state_->children.end() || !it->second.status) co_return std::nullopt;
  const platform::ExitStatus status = *it->second.status;
  std::erase(state_->ended, key);
  state_->children.erase(it);
  co_return status;
}

std::string process_end_text(const std::optional<platform::ExitStatus>& status) {
  if (!status) return "Process ended (exit status unknown)";
  if (status->signal != 0) {
    // Gives "KILL" for 9, hence the added "SIG"; null for a signal without a name.
    const char* name = ::sigabbrev_np(status->signal);
    if (name == nullptr) return fmt::format("Process was killed by signal {}", status->signal);
    return fmt::format("Process was killed by signal {} (SIG{})", status->signal, name);
  }
  return fmt::format("Process exited with code {}", status->code);
}

}  // namespace corvane
