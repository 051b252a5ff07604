/*
 * Sends signals, opens pidfds and runs short-lived child programs whose output is wanted. A
 * captured run spawns the child with its standard output on a pipe, waits for its end under a time
 * limit and only then empties the pipe; the ps query is one such run with its output trimmed.
 */
#include "platform/process_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>

#include "util/async/wait_or_timeout.h"
#include "util/text.h"

namespace corvane::platform {
namespace {

// Reads what the pipe holds without waiting for writers that may still hold it open.
std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // End of file, a pipe that is empty for now (EAGAIN) and other errors all end here, with the
      // text read so far.
      return text;
    }
  }
}

}  // namespace

std::expected<UniqueFd, int> ProcessEnv::open_pidfd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(static_cast<int>(fd));
}

int LinuxProcessEnv::send_signal(pid_t target, int signal) {
  if (::kill(target, signal) == 0) return 0;
  // Kept before forget runs, which could change errno. The test below leaves out 0, which stands
  // for our own group, and INT_MIN, which has no positive counterpart; a target of -500 forgets
  // 500.
  const int error = errno;
  // No such process (or group, whose leader has the group's number): its stat file is let go.
  if (error == ESRCH && target != 0 && target != INT_MIN) processes_.forget(target < 0 ? -target : target);
  return error;
}

boost::asio::awaitable<std::optional<std::string>> LinuxProcessEnv::ps_state(std::uint32_t pid) {
  std::vector<std::string> arguments{"-p", std::to_string(pid), "-o", "stat="};
  auto run = co_await run_captured(std::string("ps"), std::move(arguments), kPsTimeLimit);
  if (!run || !run->status.success()) co_return std::nullopt;
  co_return std::string(trim(run->output));
}

boost::asio::awaitable<std::optional<CapturedRun>> run_captured(std::string program, std::vector<std::string> arguments,
                                                                std::chrono::nanoseconds limit) {
  SpawnRequest request;
  request.program = std::move(program);
  request.arguments = std::move(arguments);
  request.search_path = true;
  request.new_process_group = false;
  request.standard_output = OutputTarget::pipe();
  auto child = spawn(request);
  if (!child) co_return std::nullopt;

  auto outcome = co_await async::wait_or_timeout(wait_for_exit(child->pid, child->pidfd.get()), limit);
  // The outer optional is empty when the limit passed, the inner one when the wait itself gave no
  // exit status.
  if (!outcome) {
    ::kill(child->pid, SIGKILL);
    // Waiting again reaps the killed child, which would otherwise stay behind as a zombie.
    co_await wait_for_exit(child->pid, child->pidfd.get());
    co_return std::nullopt;
  }
  if (!*outcome) co_return std::nullopt;
  co_return CapturedRun{**outcome, drain(child->stdout_reader.get())};
}

}  // namespace corvane::platform
