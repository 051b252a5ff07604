// The held child: forked, set up as its plan says, and started only once the caller releases it.
// Between the fork and the exec the child calls only async-signal-safe functions.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fmt/format.h>

#include "platform/spawn_plan.h"

namespace corvane::platform {
namespace {

// Tells the caller why the child cannot run (its errno on the hold) and ends the child.
[[noreturn]] void give_up(int hold, int error_number) {
  ssize_t ignored = ::send(hold, &error_number, sizeof error_number, MSG_NOSIGNAL);
  (void)ignored;
  ::_exit(kAbandonedExitCode);
}

// Signals with a handler of the caller's go back to their default action, and SIGPIPE too, so that
// a signal to the waiting child acts as it would on the program.
void reset_signals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (signal == SIGPIPE || current.sa_handler != SIG_IGN) ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
}

// Every descriptor from `first` up except `kept` is closed.
void close_all_but(int first, int kept) {
  if (kept > first) ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(kept - 1), 0);
  ::close_range(static_cast<unsigned>(kept + 1), UINT_MAX, 0);
}

[[noreturn]] void run_held(const detail::ChildPlan& plan, int hold) {
  reset_signals();
  if (plan.new_process_group && ::setpgid(0, 0) != 0) give_up(hold, errno);
  for (const detail::FdAction& action : plan.fds) {
    int source = action.source;
    if (source < 0) {
      source = ::open("/dev/null", action.open_flags | O_CLOEXEC);
      if (source < 0) give_up(hold, errno);
    }
    if (source == action.target) {
      if (::fcntl(source, F_SETFD, 0) != 0) give_up(hold, errno);
    } else if (::dup2(source, action.target) < 0) {
      give_up(hold, errno);
    }
    if (action.source < 0 && source != action.target) ::close(source);
  }
  if (plan.working_directory && ::chdir(plan.working_directory) != 0) give_up(hold, errno);
  // Nothing of the caller's stays open here, not even another held child's end of its hold, so
  // that every hold closes when its caller's process ends.
  close_all_but(plan.first_free, hold);

  char go = 0;
  ssize_t got;
  do {
    got = ::recv(hold, &go, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(kAbandonedExitCode);  // the caller is gone, or dropped the child
  if (plan.search_path) {
    ::execvpe(plan.program, plan.argv, plan.envp);
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
  }
  give_up(hold, errno);
}

}  // namespace

Result<pid_t> detail::fork_held(const ChildPlan& plan, int hold_end) {
  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno_error(fmt::format("Cannot start '{}'", plan.program), errno));
  if (pid == 0) run_held(plan, hold_end);
  // The child sets its group too, but it may not have run yet when the caller records its PID: set
  // here as well, nobody sees the child outside its group. A failure here means the child has
  // already ended, which its release reports.
  if (plan.new_process_group) ::setpgid(pid, pid);
  return pid;
}

Status release(SpawnedChild& child) {
  UniqueFd hold = std::move(child.hold);
  if (!hold) return {};
  const char go = 1;
  ssize_t sent;
  do {
    sent = ::send(hold.get(), &go, 1, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  const int send_error = errno;
  // The child's end closes at its exec; before that it reports why it cannot run (a child that
  // failed its setup may have reported it and ended before the release was sent).
  int error_number = 0;
  ssize_t got;
  do {
    got = ::recv(hold.get(), &error_number, sizeof error_number, MSG_WAITALL);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error_number)) {
    return fail(detail::errno_error(fmt::format("Cannot start '{}'", child.program), error_number));
  }
  if (sent != 1) return fail(detail::errno_error(fmt::format("Cannot release PID {}", child.pid), send_error));
  return {};
}

}  // namespace corvane::platform
