#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/spawn_plan.h"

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
    if (n < 0 && errno == EAGAIN) return true;
    fd.reset();
    return false;
  }
}

}  // namespace

Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& arguments) {
  SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  request.search_path = true;
  request.new_process_group = false;
  request.standard_output = OutputTarget::pipe();
  request.standard_error = OutputTarget::pipe();
  auto child = spawn(request);
  if (!child) return fail(child.error());

  ProgramRun run;
  UniqueFd* pipes[] = {&child->stdout_reader, &child->stderr_reader};
  std::string* texts[] = {&run.standard_output, &run.standard_error};
  for (UniqueFd* fd : pipes) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

  bool exited = false;
  while (!exited) {
    pollfd watched[3] = {{child->pidfd.get(), POLLIN, 0}, {pipes[0]->get(), POLLIN, 0}, {pipes[1]->get(), POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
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
