#include "platform/stop.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>

#include "platform/errno_text.h"
#include "util/log.h"

namespace corvane::platform {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = kControllerLogTarget;

asio::awaitable<void> pause_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// True when the recorded process has been replaced by another one under the same PID.
bool pid_reused(const ProcessEnv& env, const StopRequest& request) {
  if (!request.started_at) return false;
  auto entry = env.process_table().find(static_cast<pid_t>(request.pid));
  if (!entry || start_time_matches(entry->started_at, *request.started_at)) return false;
  log::warn(kTarget,
            "PID {} belongs to a process started at {}, not to the one started at {}; not "
            "signalling it",
            request.pid, format_rfc3339(entry->started_at), format_rfc3339(*request.started_at));
  return true;
}

// The grace iterations; true when the leader ended during them.
asio::awaitable<bool> grace_phase(ProcessEnv& env, const StopRequest& request, pid_t pid) {
  std::uint32_t iterations = grace_iterations(request.grace);
  for (std::uint32_t i = 1; i <= iterations; ++i) {
    co_await pause_for(request.pause);
    if (env.send_signal(pid, 0) == ESRCH) {
      log::debug(kTarget, "Process group {} terminated gracefully after {} iterations", pid, i);
      co_return true;
    }
  }
  co_return false;
}

// The kill iterations; true when the leader ended or became a zombie during them.
asio::awaitable<bool> kill_phase(ProcessEnv& env, const StopRequest& request, pid_t pid) {
  for (std::uint32_t j = 1; j <= kKillIterations; ++j) {
    co_await pause_for(request.pause);
    int probe = env.send_signal(pid, 0);
    if (probe == ESRCH) {
      log::debug(kTarget, "Process {} confirmed dead and reaped after SIGKILL (iteration {})", pid,
                 j);
      co_return true;
    }
    if (probe == 0 && co_await is_zombie(env, request.pid)) {
      log::debug(kTarget,
                 "Process {} is zombie (waiting to be reaped) - considered dead (iteration {})",
                 pid, j);
      co_return true;
    }
  }
  co_return false;
}

}  // namespace

std::uint32_t grace_iterations(Duration grace) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
  if (millis < 0) millis = 0;
  auto n = millis / 500;
  if (n < 1) return 1;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

Status check_pid_guard(std::uint32_t pid) {
  std::string_view reason;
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
  co_return state && state->starts_with('Z');
}

asio::awaitable<Status> stop_process(ProcessEnv& env, StopRequest request) {
  log::info(kTarget, "Stopping service '{}' (PID {}, PGID {}) with timeout {}", request.service,
            request.pid, request.pid, format_duration_short(request.grace));
  if (auto guard = check_pid_guard(request.pid); !guard) co_return guard;
  if (pid_reused(env, request)) co_return Status();
  const pid_t pid = static_cast<pid_t>(request.pid);

  int term = env.send_signal(-pid, SIGTERM);
  if (term == 0) {
    log::debug(kTarget, "Sent SIGTERM to process group {}", pid);
  } else if (term == ESRCH) {
    log::debug(kTarget, "Process group {} already dead", pid);
    co_return Status();
  } else {
    log::warn(kTarget, "Failed to send SIGTERM to process group {}: {}", pid, errno_text(term));
  }

  if (co_await grace_phase(env, request, pid)) co_return Status();
  if (env.send_signal(pid, 0) != 0) co_return Status();
  log::warn(kTarget, "Process group {} did not terminate gracefully, sending SIGKILL", pid);
  int kill = env.send_signal(-pid, SIGKILL);
  if (kill != 0 && kill != ESRCH) {
    log::warn(kTarget, "Failed to SIGKILL process group {}: {}", pid, errno_text(kill));
  }

  if (co_await kill_phase(env, request, pid)) co_return Status();
  log::warn(kTarget,
            "Process {} survived SIGKILL after 10 seconds - may be in zombie/uninterruptible state",
            pid);
  co_return fail(CorvaneError::service_control(fmt::format(
      "Process {} failed to die after SIGKILL (10s timeout). Process may be in "
      "zombie/uninterruptible state.",
      pid)));
}

asio::awaitable<Status> wait_for_port_release(ProcessEnv& env, std::uint16_t port,
                                              Duration limit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto owner = check_port_ownership(env.socket_table(), port);
    if (owner && !*owner) {
      log::debug(kTarget, "Port {} successfully released", port);
      co_return Status();
    }
    if (!owner) {
      log::warn(kTarget, "Error checking port {} ownership: {}", port, owner.error().to_string());
    }
    if (std::chrono::steady_clock::now() - start > limit) {
      if (owner) {
        co_return fail(CorvaneError::timeout(
            fmt::format("Port {} not released after {} (still owned by PID {})", port,
                        format_duration_short(limit), **owner)));
      }
      co_return fail(CorvaneError::timeout(fmt::format(
          "Port {} release verification timed out after {}", port, format_duration_short(limit))));
    }
    co_await pause_for(kPortCheckPause);
  }
}

}  // namespace corvane::platform
