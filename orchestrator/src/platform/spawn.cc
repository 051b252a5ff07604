#include "platform/spawn.h"

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <cerrno>
#include <fmt/format.h>

#include "util/errno_text.h"

extern char** environ;

namespace corvane::platform {
namespace {

CorvaneError errno_error(std::string what, int error_number) {
  return CorvaneError::process(fmt::format("{}: {}", what, errno_text(error_number)));
}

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

// Sets up one output descriptor of the child; for a pipe, returns the parent's read end.
Result<UniqueFd> route_output(SpawnSetup& setup, const OutputTarget& target, int child_fd,
                              UniqueFd& write_end) {
  switch (target.kind) {
    case OutputTarget::Kind::Null:
      ::posix_spawn_file_actions_addopen(setup.actions(), child_fd, "/dev/null", O_WRONLY, 0);
      return UniqueFd();
    case OutputTarget::Kind::Fd:
      ::posix_spawn_file_actions_adddup2(setup.actions(), target.fd, child_fd);
      return UniqueFd();
    case OutputTarget::Kind::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_error("Cannot create pipe", errno));
      write_end.reset(fds[1]);
      ::posix_spawn_file_actions_adddup2(setup.actions(), fds[1], child_fd);
      return UniqueFd(fds[0]);
    }
  }
  return UniqueFd();
}

// Places the caller's descriptors at 3, 4, … in the child. Each source is first copied above all
// targets in this process (close-on-exec, closed again after the spawn), so that no placement
// overwrites a source that a later one still needs.
Result<std::vector<UniqueFd>> pass_descriptors(SpawnSetup& setup, const std::vector<int>& fds) {
  std::vector<UniqueFd> copies;
  const int first_free = 3 + static_cast<int>(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const int copy = ::fcntl(fds[i], F_DUPFD_CLOEXEC, first_free);
    if (copy < 0) return fail(errno_error(fmt::format("Cannot pass descriptor {}", fds[i]), errno));
    copies.emplace_back(copy);
    ::posix_spawn_file_actions_adddup2(setup.actions(), copy, 3 + static_cast<int>(i));
  }
  return copies;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

void kill_and_reap(pid_t pid, bool own_group) {
  ::kill(own_group ? -pid : pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {};
}

Result<SpawnedChild> spawn(const SpawnRequest& request) {
  SpawnSetup setup;
  SpawnedChild child;
  UniqueFd stdout_writer, stderr_writer;

  ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  auto out = route_output(setup, request.standard_output, 1, stdout_writer);
  if (!out) return fail(out.error());
  child.stdout_reader = std::move(*out);
  auto err = route_output(setup, request.standard_error, 2, stderr_writer);
  if (!err) return fail(err.error());
  child.stderr_reader = std::move(*err);
  auto passed = pass_descriptors(setup, request.inherited_fds);
  if (!passed) return fail(passed.error());
  if (request.working_directory) {
    ::posix_spawn_file_actions_addchdir_np(setup.actions(), request.working_directory->c_str());
  }
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(),
                                             3 + static_cast<int>(request.inherited_fds.size()));

  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(setup.attr(), 0);
  }
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  ::posix_spawnattr_setsigmask(setup.attr(), &empty);
  ::posix_spawnattr_setflags(setup.attr(), flags);

  std::vector<std::string> argv_text{request.program.native()};
  argv_text.insert(argv_text.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = c_strings(argv_text);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (request.environment) {
    env_text = *request.environment;
    envp = c_strings(env_text);
  }
  char** env = request.environment ? envp.data() : environ;

  pid_t pid = 0;
  int rc = request.search_path
               ? ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), setup.attr(),
                                argv.data(), env)
               : ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attr(),
                               argv.data(), env);
  if (rc != 0) {
    return fail(errno_error(fmt::format("Cannot start '{}'", request.program.native()), rc));
  }
  child.pid = pid;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int error_number = errno;
    kill_and_reap(pid, request.new_process_group);
    return fail(errno_error(fmt::format("Cannot open pidfd for PID {}", pid), error_number));
  }
  child.pidfd.reset(pidfd);
  return child;
}

boost::asio::awaitable<Result<ExitStatus>> wait_for_exit(pid_t pid, int pidfd) {
  namespace asio = boost::asio;
  // The wait owns a duplicate: when the run time is destroyed during the wait, the descriptor
  // closes only that, and the caller's pidfd stays its own.
  const int duplicate = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
  if (duplicate < 0) co_return fail(errno_error(fmt::format("Cannot wait for PID {}", pid), errno));
  asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, duplicate);
  auto [error] = co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                                asio::as_tuple(asio::use_awaitable));
  if (error) {
    co_return fail(CorvaneError::process(
        fmt::format("Waiting for PID {} failed: {}", pid, error.message())));
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) co_return fail(errno_error(fmt::format("Cannot reap PID {}", pid), errno));
  co_return ExitStatus::from_wait_status(status);
}

namespace {

boost::asio::awaitable<void> reap(pid_t pid, UniqueFd pidfd) {
  (void)co_await wait_for_exit(pid, pidfd.get());
}

}  // namespace

void reap_detached(const boost::asio::any_io_executor& io, pid_t pid, UniqueFd pidfd) {
  boost::asio::co_spawn(io, reap(pid, std::move(pidfd)), boost::asio::detached);
}

}  // namespace corvane::platform
