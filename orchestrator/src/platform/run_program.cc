/*
 * Starts the child through spawn() and then waits in one poll loop on its pidfd and both output
 * pipes, so that output, exit and deadline are handled on a single thread. The loop ends on the
 * pidfd and not on the pipes, which a background child may hold open. The status is collected with
 * waitpid once the pipes have been drained.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "platform/spawn_plan.h"
#include "util/duration.h"

namespace corvane::platform {
namespace {

// Appends what `fd` gives now; false once it is at its end or failed (it is then closed).
bool read_available(UniqueFd& fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Needs a non-blocking descriptor: on a blocking one the read after the last data would wait
    // instead of returning here.
    if (n < 0 && errno == EAGAIN) return true;
    fd.reset();
    return false;
  }
}

// What poll() may wait before the deadline: -1 without one, else the milliseconds left (0 once past).
int poll_wait(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
  // deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  // The cap keeps the value within an int. A longer limit just takes several waits, since the
  // caller checks the deadline itself.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace

Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& arguments,
                               std::optional<std::chrono::milliseconds> time_limit) {
  SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  request.search_path = true;
  // A group of its own lets the kill at the limit reach what the program started too.
  request.new_process_group = time_limit.has_value();
  request.standard_output = OutputTarget::pipe();
  request.standard_error = OutputTarget::pipe();
  auto child = spawn(request);
  if (!child) return fail(child.error());

  ProgramRun run;
  UniqueFd* pipes[] = {&child->stdout_reader, &child->stderr_reader};
  std::string* texts[] = {&run.standard_output, &run.standard_error};
  for (UniqueFd* fd : pipes) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
  bool exited = false;
  while (!exited) {
    // Built anew on each pass, because a pipe that reached its end has since been closed.
    pollfd watched[3] = {{child->pidfd.get(), POLLIN, 0}, {pipes[0]->get(), POLLIN, 0}, {pipes[1]->get(), POLLIN, 0}};
    const int ready = ::poll(watched, 3, poll_wait(deadline));
    if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
      ::kill(-child->pid, SIGKILL);
      while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return fail(CorvaneError::timeout(
          fmt::format("'{}' did not end within {} and was killed", program, format_duration_short(*time_limit))));
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Saved before the kill and the wait, which may overwrite errno.
      const int error = errno;
      ::kill(child->pid, SIGKILL);
      ::waitpid(child->pid, nullptr, 0);
      return fail(detail::errno_error(fmt::format("Cannot wait for PID {}", child->pid), error));
    }
    exited = watched[0].revents != 0;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has a negative descriptor, which poll skips.
      if (watched[i + 1].revents != 0) read_available(*pipes[i], *texts[i]);
    }
  }
  // Output written between the last read and the exit is still in the pipes.
  for (int i = 0; i < 2; ++i) {
    if (pipes[i]->valid()) read_available(*pipes[i], *texts[i]);
  }
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(detail::errno_error(fmt::format("Cannot wait for PID {}", child->pid), errno));
  }
  run.status = ExitStatus::from_wait_status(status);
  return run;
}

}  // namespace corvane::platform
