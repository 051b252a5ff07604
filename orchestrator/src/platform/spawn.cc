/*
 * Turns a SpawnRequest into a running child and collects its exit status through a pidfd. spawn()
 * gathers descriptor actions, argument and environment arrays and flags into one ChildPlan, then
 * hands that plan to posix_spawn, or to fork_held for a held child. Either way it ends with a PID
 * for which it opens a pidfd. wait_for_exit() waits until that pidfd is readable and then calls
 * waitpid; reap_detached() runs the same wait in the background. The plan holds raw pointers and
 * descriptor numbers, so the locals of spawn() behind them must live until the child is started.
 */
#include "platform/spawn.h"

#include <fcntl.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <cerrno>
#include <fmt/format.h>

#include "platform/spawn_plan.h"
#include "util/async/spawn_detached.h"
#include "util/errno_text.h"

extern char** environ;

namespace corvane::platform {

// Takes the error number as an argument, since some callers have it from a return value or had to
// save it before a cleanup call could change errno.
CorvaneError detail::errno_error(std::string what, int error_number) {
  return CorvaneError::process(fmt::format("{}: {}", what, errno_text(error_number)));
}

namespace {

// Owns the posix_spawn attribute and file-action objects.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The parent's side of the child's descriptors: the plan's actions, and the descriptors that only
// the spawn needs (pipe ends, copies), closed once it is done.
struct Descriptors {
  // Carried out in order: descriptor 0, then 1, 2, and the passed ones from 3 up.
  std::vector<detail::FdAction> actions;
  std::vector<UniqueFd> spawn_only;
};

// Sets up one output descriptor of the child; for a pipe, returns the parent's read end.
Result<UniqueFd> route_output(Descriptors& fds, const OutputTarget& target, int child_fd) {
  switch (target.kind) {
    // A source of -1 makes posix_spawn_plan open /dev/null on child_fd with the given flags.
    case OutputTarget::Kind::Null: fds.actions.push_back({child_fd, -1, O_WRONLY}); return UniqueFd();
    case OutputTarget::Kind::Fd: fds.actions.push_back({child_fd, target.fd, 0}); return UniqueFd();
    case OutputTarget::Kind::Pipe: {
      int ends[2];
      // Close-on-exec keeps both ends out of other programs started meanwhile; the child's dup2
      // copy at child_fd does not inherit the flag.
      if (::pipe2(ends, O_CLOEXEC) != 0) return fail(detail::errno_error("Cannot create pipe", errno));
      // The parent must give up its write end after the spawn, or reading the pipe would never
      // reach end of file.
      fds.spawn_only.emplace_back(ends[1]);
      fds.actions.push_back({child_fd, ends[1], 0});
      return UniqueFd(ends[0]);
    }
  }
  return UniqueFd();
}

// Places the caller's descriptors at 3, 4, … in the child. Each source is first copied above all
// targets in this process (close-on-exec, closed again after the spawn), so that no placement
// overwrites a source that a later one still needs.
Status pass_descriptors(Descriptors& fds, const std::vector<int>& passed) {
  // With passed = {4, 3} this is 5: the copies land at 5 or above and the targets are 3 and 4.
  // Without copies, placing 4 at 3 would destroy the old 3 before it could go to 4.
  const int first_free = 3 + static_cast<int>(passed.size());
  for (std::size_t i = 0; i < passed.size(); ++i) {
    const int copy = ::fcntl(passed[i], F_DUPFD_CLOEXEC, first_free);
    if (copy < 0) {
      return fail(detail::errno_error(fmt::format("Cannot pass descriptor {}", passed[i]), errno));
    }
    fds.spawn_only.emplace_back(copy);
    fds.actions.push_back({3 + static_cast<int>(i), copy, 0});
  }
  return {};
}

// Carries out the plan through posix_spawn; gives the PID or the spawn's errno.
int posix_spawn_plan(const detail::ChildPlan& plan, pid_t& pid) {
  SpawnSetup setup;
  for (const detail::FdAction& action : plan.fds) {
    if (action.source < 0) {
      ::posix_spawn_file_actions_addopen(setup.actions(), action.target, "/dev/null", action.open_flags, 0);
    } else {
      ::posix_spawn_file_actions_adddup2(setup.actions(), action.source, action.target);
    }
  }
  // The directory changes before the exec, so a relative program path is resolved there. The
  // closefrom action has to come after the dup2 actions, because the copies they read from lie at
  // or above first_free and are closed by it.
  if (plan.working_directory) {
    ::posix_spawn_file_actions_addchdir_np(setup.actions(), plan.working_directory);
  }
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), plan.first_free);

  // An attribute takes effect only when its flag is set here, so a new attribute needs both.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (plan.new_process_group) {
    // Group 0 means a group whose ID is the child's own PID, which is what lets kill_and_reap
    // signal -pid.
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(setup.attr(), 0);
  }
  // An ignored signal and the signal mask both survive exec, so without these resets the program
  // would inherit them from this process.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  ::posix_spawnattr_setsigmask(setup.attr(), &empty);
  ::posix_spawnattr_setflags(setup.attr(), flags);
  // Both calls return the error number directly instead of reporting it through errno.
  return plan.search_path ? ::posix_spawnp(&pid, plan.program, setup.actions(), setup.attr(), plan.argv, plan.envp)
                          : ::posix_spawn(&pid, plan.program, setup.actions(), setup.attr(), plan.argv, plan.envp);
}

// The result points into the strings of texts and ends with the null pointer that exec expects.
// texts must outlive it and stay unmodified, as a reallocation would leave the pointers dangling.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Blocks until the child is gone; SIGKILL cannot be caught, and a waitpid interrupted by a signal
// is retried.
void kill_and_reap(pid_t pid, bool own_group) {
  ::kill(own_group ? -pid : pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// On Linux a raw status of 256 gives {1, 0} and a raw status of 9 gives {-1, 9}. A status that is
// neither an exit nor a death by signal gives the defaults {-1, 0}.
ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {};
}

Result<SpawnedChild> spawn(const SpawnRequest& request) {
  SpawnedChild child;
  child.program = request.program.native();
  Descriptors fds;
  fds.actions.push_back({0, -1, O_RDONLY});
  auto out = route_output(fds, request.standard_output, 1);
  if (!out) return fail(out.error());
  child.stdout_reader = std::move(*out);
  auto err = route_output(fds, request.standard_error, 2);
  if (!err) return fail(err.error());
  child.stderr_reader = std::move(*err);
  if (Status passed = pass_descriptors(fds, request.inherited_fds); !passed) return fail(passed.error());

  std::vector<std::string> argv_text{request.program.native()};
  argv_text.insert(argv_text.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = c_strings(argv_text);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (request.environment) {
    env_text = *request.environment;
    // An empty list still yields an array holding the null terminator, so the child gets an empty
    // environment, unlike nullopt, which passes environ.
    envp = c_strings(env_text);
  }
  detail::ChildPlan plan;
  plan.fds = fds.actions;
  plan.first_free = 3 + static_cast<int>(request.inherited_fds.size());
  plan.working_directory = request.working_directory ? request.working_directory->c_str() : nullptr;
  plan.new_process_group = request.new_process_group;
  plan.program = request.program.c_str();
  plan.search_path = request.search_path;
  plan.argv = argv.data();
  plan.envp = request.environment ? envp.data() : environ;

  pid_t pid = 0;
  if (request.held) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail(detail::errno_error("Cannot create pipe", errno));
    }
    // The parent's end is owned from here on, so the error returns below do not leak it.
    child.hold.reset(ends[0]);
    // The child's end lies above every target, so that no placement overwrites it.
    UniqueFd child_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, plan.first_free));
    // Saved at once, because the close below may overwrite errno.
    const int dup_error = errno;
    ::close(ends[1]);
    if (!child_end) return fail(detail::errno_error("Cannot create pipe", dup_error));
    auto forked = detail::fork_held(plan, child_end.get());
    if (!forked) return fail(forked.error());
    pid = *forked;
  } else if (int rc = posix_spawn_plan(plan, pid); rc != 0) {
    return fail(detail::errno_error(fmt::format("Cannot start '{}'", request.program.native()), rc));
  }
  child.pid = pid;
  // The PID cannot be reused before the child is reaped, so this opens the right process even if
  // the child has already exited.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int error_number = errno;
    // Without a pidfd the caller could not await the child, so it is not left running. errno is
    // saved first because kill and waitpid may change it.
    kill_and_reap(pid, request.new_process_group);
    return fail(detail::errno_error(fmt::format("Cannot open pidfd for PID {}", pid), error_number));
  }
  child.pidfd.reset(pidfd);
  return child;
}

boost::asio::awaitable<Result<ExitStatus>> wait_for_exit(pid_t pid, int pidfd) {
  namespace asio = boost::asio;
  // The wait owns a duplicate: when the run time is destroyed during the wait, the descriptor
  // closes only that, and the caller's pidfd stays its own.
  const int duplicate = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
  if (duplicate < 0) co_return fail(detail::errno_error(fmt::format("Cannot wait for PID {}", pid), errno));
  asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, duplicate);
  auto [error] =
      co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
  // as_tuple delivers a cancellation as a value here rather than as an exception, and this return
  // comes before waitpid, so the child stays unreaped.
  if (error) {
    co_return fail(CorvaneError::process(fmt::format("Waiting for PID {} failed: {}", pid, error.message())));
  }
  int status = 0;
  pid_t reaped;
  do {
    // The readable pidfd means the child has exited, so this call does not hold up the executor's
    // thread.
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) co_return fail(detail::errno_error(fmt::format("Cannot reap PID {}", pid), errno));
  co_return ExitStatus::from_wait_status(status);
}

namespace {

constexpr std::string_view kSpawnTarget = "corvane::platform::spawn";

// Taking pidfd by value keeps it in the coroutine frame, open until the wait has ended. A failed
// wait is dropped along with the status.
boost::asio::awaitable<void> reap(pid_t pid, UniqueFd pidfd) { (void)co_await wait_for_exit(pid, pidfd.get()); }

}  // namespace

void reap_detached(const boost::asio::any_io_executor& io, pid_t pid, UniqueFd pidfd) {
  async::spawn_detached(io, reap(pid, std::move(pidfd)), kSpawnTarget, fmt::format("Reaping PID {}", pid));
}

}  // namespace corvane::platform
