/*
 * Ends a process group in stages and waits for a port to fall free. stop_process runs the PID
 * guard, the identity check, SIGTERM, the grace polling, SIGKILL and the kill polling in that
 * order, and returns at the first stage that settles the outcome. Signals and readings of the
 * system go through the caller's ProcessEnv, which must outlive the coroutine since it is held by
 * reference. Nothing here reaps a child, so a group left as zombies has to count as ended. Pauses
 * suspend the coroutine instead of blocking, which lets a child waiter on the same executor reap
 * between two looks.
 */
#include "platform/stop.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>

#include "util/errno_text.h"
#include "util/log.h"

namespace corvane::platform {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = kControllerLogTarget;

asio::awaitable<void> pause_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

CorvaneError signal_failure(std::string_view signal, pid_t pid, int error) {
  return CorvaneError::service_control(
      fmt::format("Failed to send {} to process group {}: {}", signal, pid, errno_text(error)));
}

}  // namespace

std::uint32_t grace_iterations(Duration grace) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
  if (millis < 0) millis = 0;
  // Whole half seconds, rounded down: 1700 ms gives 3 and 999 ms gives 1, while 499 ms gives 0 and
  // is raised to 1 below. The divisor is fixed, so a shorter request.pause leaves the number of
  // looks unchanged.
  auto n = millis / 500;
  if (n < 1) return 1;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

Status check_pid_guard(std::uint32_t pid) {
  std::string_view reason;
  // This range test comes first because callers negate the PID to address a group: 0 would mean
  // the caller's own group and -1 every process it may signal. A value above INT32_MAX would turn
  // negative in the casts below.
  if (pid < 2 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
    reason = "not a service process ID";
  } else if (static_cast<pid_t>(pid) == ::getpid()) {
    reason = "it is the orchestrator's own process";
  } else if (static_cast<pid_t>(pid) == ::getpgrp()) {
    reason = "it is the orchestrator's own process group";
  } else {
    return {};
  }
  return fail(CorvaneError::service_control(fmt::format("Refusing to signal PID {}: {}", pid, reason)));
}

asio::awaitable<bool> is_zombie(ProcessEnv& env, std::uint32_t pid) {
  auto entry = env.process_table().find(static_cast<pid_t>(pid));
  if (entry && entry->zombie()) co_return true;
  auto state = co_await env.ps_state(pid);
  // No answer from `ps` counts as "not a zombie", so in group_state an unclear leader is taken to
  // be running.
  co_return state && state->starts_with('Z');
}

asio::awaitable<GroupState> group_state(ProcessEnv& env, std::uint32_t pgid) {
  const auto group = static_cast<pid_t>(pgid);
  // Signal 0 delivers nothing and only tests for existence. Only ESRCH means that the group is
  // gone; EPERM, for one, proves that members exist, so the scan goes on to judge them.
  if (env.send_signal(-group, 0) == ESRCH) co_return GroupState::Gone;
  auto table = env.process_table().scan();
  if (table) {
    bool zombies = false;
    for (const ProcessEntry& entry : *table) {
      if (entry.process_group != group) continue;
      if (entry.alive()) co_return GroupState::Running;
      zombies = true;
    }
    // The group can empty between the probe and the scan, so finding no member here is an ordinary
    // result.
    co_return zombies ? GroupState::Zombies : GroupState::Gone;
  }
  // Without a table the leader stands for its group.
  if (env.send_signal(group, 0) == ESRCH) co_return GroupState::Gone;
  co_return co_await is_zombie(env, pgid) ? GroupState::Zombies : GroupState::Running;
}

namespace {

// Whether the recorded PID may be signalled: it is the service's own process, or it has ended
// while members of its group live on. Logs why not.
asio::awaitable<bool> may_signal(ProcessEnv& env, const StopRequest& request) {
  const ProcessIdentity identity = identify_process(env, request.pid, request.own);
  if (identity == ProcessIdentity::NotOurs) {
    log::warn(kTarget, "PID {} is no longer a process of service '{}'; not signalling it", request.pid,
              request.service);
    co_return false;
  }
  // A leader that has ended may leave workers behind, and those still have to be stopped. The
  // group is looked at only in this case; a group of zombies needs no signal either.
  if (identity == ProcessIdentity::Gone && co_await group_state(env, request.pid) != GroupState::Running) {
    log::debug(kTarget, "Process group {} already dead", request.pid);
    co_return false;
  }
  co_return true;
}

// The grace iterations; true when no member runs any more.
asio::awaitable<bool> grace_phase(ProcessEnv& env, const StopRequest& request) {
  std::uint32_t iterations = grace_iterations(request.grace);
  for (std::uint32_t i = 1; i <= iterations; ++i) {
    co_await pause_for(request.pause);
    if (co_await group_state(env, request.pid) != GroupState::Running) {
      log::debug(kTarget, "Process group {} terminated gracefully after {} iterations", request.pid, i);
      co_return true;
    }
  }
  co_return false;
}

// The kill iterations; true when no member runs any more.
asio::awaitable<bool> kill_phase(ProcessEnv& env, const StopRequest& request) {
  for (std::uint32_t j = 1; j <= kKillIterations; ++j) {
    co_await pause_for(request.pause);
    GroupState state = co_await group_state(env, request.pid);
    if (state == GroupState::Gone) {
      log::debug(kTarget, "Process {} confirmed dead and reaped after SIGKILL (iteration {})", request.pid, j);
      co_return true;
    }
    if (state == GroupState::Zombies) {
      log::debug(kTarget, "Process {} is zombie (waiting to be reaped) - considered dead (iteration {})", request.pid,
                 j);
      co_return true;
    }
  }
  co_return false;
}

}  // namespace

asio::awaitable<Status> stop_process(ProcessEnv& env, StopRequest request) {
  log::info(kTarget, "Stopping service '{}' (PID {}, PGID {}) with timeout {}", request.service, request.pid,
            request.pid, format_duration_short(request.grace));
  if (auto guard = check_pid_guard(request.pid); !guard) co_return guard;
  if (!co_await may_signal(env, request)) co_return Status();
  const pid_t pid = static_cast<pid_t>(request.pid);

  int term = env.send_signal(-pid, SIGTERM);
  if (term == ESRCH) {
    log::debug(kTarget, "Process group {} already dead", pid);
    co_return Status();
  }
  if (term != 0) {
    log::warn(kTarget, "Failed to send SIGTERM to process group {}: {}", pid, errno_text(term));
    co_return fail(signal_failure("SIGTERM", pid, term));
  }
  log::debug(kTarget, "Sent SIGTERM to process group {}", pid);

  if (co_await grace_phase(env, request)) co_return Status();
  log::warn(kTarget, "Process group {} did not terminate gracefully, sending SIGKILL", pid);
  int kill = env.send_signal(-pid, SIGKILL);
  // ESRCH means that the last member went before the signal; the first look of kill_phase then
  // reports the group as gone.
  if (kill != 0 && kill != ESRCH) {
    log::warn(kTarget, "Failed to SIGKILL process group {}: {}", pid, errno_text(kill));
    co_return fail(signal_failure("SIGKILL", pid, kill));
  }

  if (co_await kill_phase(env, request)) co_return Status();
  log::warn(kTarget, "Process {} survived SIGKILL after 10 seconds - may be in zombie/uninterruptible state", pid);
  co_return fail(CorvaneError::service_control(
      fmt::format("Process {} failed to die after SIGKILL (10s timeout). Process may be in "
                  "zombie/uninterruptible state.",
                  pid)));
}

asio::awaitable<Status> wait_for_port_release(ProcessEnv& env, std::uint16_t port, Duration limit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto holder = find_port_holder(env.socket_table(), port);
    if (holder && holder->kind == PortHolder::Kind::Free) {
      log::debug(kTarget, "Port {} successfully released", port);
      co_return Status();
    }
    if (!holder) {
      log::warn(kTarget, "Error checking port {} ownership: {}", port, holder.error().to_string());
    }
    // The limit is tested after the check, so even a zero limit succeeds on a free port, and a
    // wait may overrun its limit by about one pause. The last reading chooses the error text.
    if (std::chrono::steady_clock::now() - start > limit) {
      const std::string waited = format_duration_short(limit);
      if (!holder) {
        co_return fail(
            CorvaneError::timeout(fmt::format("Port {} release verification timed out after {}", port, waited)));
      }
      co_return fail(CorvaneError::timeout(
          holder->kind == PortHolder::Kind::Process
              ? fmt::format("Port {} not released after {} (still owned by PID {})", port, waited, holder->pid)
              : fmt::format("Port {} not released after {} (held by an unknown process)", port, waited)));
    }
    co_await pause_for(kPortCheckPause);
  }
}

}  // namespace corvane::platform
