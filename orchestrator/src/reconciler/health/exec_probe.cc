#include "reconciler/health/exec_probe.h"

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <fmt/format.h>
#include <optional>

#include "platform/spawn.h"
#include "reconciler/health/probe_text.h"
#include "util/async/wait_or_timeout.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane::health {
namespace {

namespace asio = boost::asio;

// Owns a started command until it is reaped. A command left unreaped when the guard goes (the
// check was abandoned or failed on the way) has its group killed and is reaped by a detached
// pidfd wait: a killed process in uninterruptible sleep may take long to end, and no thread waits
// for it meanwhile.
class ChildGuard {
 public:
  ChildGuard(platform::SpawnedChild child, asio::any_io_executor io) : child_(std::move(child)), io_(std::move(io)) {}
  ~ChildGuard() {
    if (reaped_) return;
    kill_group();
    platform::reap_detached(io_, child_.pid, std::move(child_.pidfd));
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  pid_t pid() const { return child_.pid; }
  int pidfd() const { return child_.pidfd.get(); }
  // The group, and the command itself in case it moved to another group. It is not reaped yet,
  // so its PID cannot have been reused.
  void kill_group() const {
    ::kill(-child_.pid, SIGKILL);
    ::kill(child_.pid, SIGKILL);
  }
  void mark_reaped() { reaped_ = true; }

  // The exit status when the command has already ended (reaping it), without waiting.
  std::optional<platform::ExitStatus> poll() {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(child_.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != child_.pid) return std::nullopt;
    reaped_ = true;
    return platform::ExitStatus::from_wait_status(status);
  }

 private:
  platform::SpawnedChild child_;
  asio::any_io_executor io_;
  bool reaped_ = false;
};

HealthStatus command_error(const std::string& command, const std::string& error) {
  log::error(kTarget, "Exec health check failed: command error command={} error={}", command, error);
  return HealthStatus::unhealthy("Command failed: " + error);
}

HealthStatus judge(std::string_view service, const std::string& command, int code, std::int32_t expected) {
  if (code == expected) {
    log::info_on_change(kTarget, {service, kCheckPassedLine}, "Exec health check passed command={} exit_code={}",
                        command, code);
    return HealthStatus::healthy();
  }
  log::warn(kTarget, "Exec health check failed: unexpected exit code command={} expected={} actual={}", command,
            expected, code);
  return HealthStatus::unhealthy(fmt::format("Command exited with code {} (expected {})", code, expected));
}

}  // namespace

asio::awaitable<HealthStatus> check_exec(std::string service, std::vector<std::string> command,
                                         std::int32_t expected_exit_code, Duration timeout) {
  if (command.empty()) {
    log::warn(kTarget, "Empty command provided for exec health check");
    co_return HealthStatus::unhealthy("No command configured");
  }
  platform::SpawnRequest request;
  request.program = command.front();
  request.arguments.assign(command.begin() + 1, command.end());
  request.search_path = true;  // a name with a slash is used as a path
  request.new_process_group = true;
  request.standard_output = platform::OutputTarget::null();
  request.standard_error = platform::OutputTarget::null();
  const std::string shown = debug_list(command);
  log::debug(kTarget, "Performing exec health check program={:?} args={}", command.front(),
             debug_list(request.arguments));

  auto spawned = platform::spawn(request);
  if (!spawned) co_return command_error(shown, spawned.error().message());
  ChildGuard child(std::move(*spawned), co_await asio::this_coro::executor);

  auto waited = co_await async::wait_or_timeout(platform::wait_for_exit(child.pid(), child.pidfd()), timeout);
  if (!waited) {
    if (auto ended = child.poll()) waited.emplace(*ended);  // an end at the deadline still counts
  }
  if (!waited) {
    child.kill_group();
    auto reaped = co_await platform::wait_for_exit(child.pid(), child.pidfd());
    if (reaped) child.mark_reaped();  // else the guard reaps it
    log::error(kTarget, "Exec health check timed out command={} timeout_ms={}", shown, whole_ms(timeout));
    co_return HealthStatus::unhealthy("Command timed out");
  }
  if (!*waited) co_return command_error(shown, waited->error().message());
  child.mark_reaped();
  co_return judge(service, shown, (*waited)->code, expected_exit_code);
}

}  // namespace corvane::health
