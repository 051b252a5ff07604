// Starting child processes with posix_spawn, and awaiting their exit on an Asio executor through a
// pidfd. Every child starts with stdin on /dev/null, SIGPIPE at its default action, an empty signal
// mask and no inherited descriptor above 2 besides the ones it is asked to pass (inherited_fds).
// Exits are awaited per PID: nothing here ever reaps a child it was not asked about.
//
// A held child (SpawnRequest::held) is forked and set up as above, and then waits before it runs
// its program until the caller releases it, so that the caller can first record it. When the
// caller's end of the hold is closed without a release (the caller dropped the child, or its
// process died), the child exits with kAbandonedExitCode without running the program.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.h"
#include "util/error.h"

namespace corvane::platform {

// Where the child's standard output or standard error goes.
struct OutputTarget {
  enum class Kind { Pipe, Null, Fd };
  Kind kind = Kind::Null;
  int fd = -1;  // for Fd: a descriptor of the caller, duplicated into the child

  static OutputTarget pipe() { return {Kind::Pipe}; }
  static OutputTarget null() { return {Kind::Null}; }
  static OutputTarget to_fd(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnRequest {
  // A path (a relative one is resolved in the working directory), or with search_path a bare name
  // looked up on the orchestrator's PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without the program itself, which becomes argv[0]
  bool search_path = false;
  // "NAME=value" entries; nullopt keeps the orchestrator's own environment.
  std::optional<std::vector<std::string>> environment;
  // nullopt keeps the orchestrator's working directory.
  std::optional<std::filesystem::path> working_directory;
  // true: the child leads a new process group whose ID is its PID; false: it joins ours.
  bool new_process_group = true;
  OutputTarget standard_output = OutputTarget::null();
  OutputTarget standard_error = OutputTarget::null();
  // Descriptors of the caller passed to the child as its descriptors 3, 4, … in this order; any
  // number may be given, also one of 0-2 or one that is itself a target of another.
  std::vector<int> inherited_fds;
  // true: the child waits before its program runs until release() (see above).
  bool held = false;
};

// The exit code of a held child that was never released.
inline constexpr int kAbandonedExitCode = 127;

struct SpawnedChild {
  pid_t pid = 0;
  UniqueFd pidfd;          // readable once the child has exited
  UniqueFd stdout_reader;  // the read end (O_CLOEXEC) when standard output is a pipe
  UniqueFd stderr_reader;
  // A held child's end of its hold (close-on-exec); empty once released, and for other children.
  UniqueFd hold;
  std::string program;  // as the request named it, for the errors of release()
};

// Starts the child. Errors are CorvaneError::Process: "Cannot start '{program}': {errno}",
// "Cannot create pipe: {errno}", "Cannot pass descriptor {fd}: {errno}",
// "Cannot open pidfd for PID {pid}: {errno}" (the child is then killed and reaped).
// A held child is set up only after this returns, so an error of its working directory or of its
// program comes from release() instead.
Result<SpawnedChild> spawn(const SpawnRequest& request);

// Lets a held child run its program and waits (briefly, until the exec) to learn whether it runs.
// Closes child.hold. Errors are CorvaneError::Process: "Cannot start '{program}': {errno}" when the
// child's working directory or its program failed (the child has exited and still needs reaping),
// "Cannot release PID {pid}: {errno}" when the child cannot be reached (it has died).
// Blocking; call it on the blocking pool.
Status release(SpawnedChild& child);

struct ExitStatus {
  int code = -1;   // the exit code, or -1 when ended by a signal
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return code == 0; }
  static ExitStatus from_wait_status(int status);
};

// Awaits the exit of child `pid` (pidfd: its pidfd, borrowed, not closed) and reaps that child
// only. Fails with CorvaneError::Process when the wait fails, and with the operation_aborted
// error text when cancelled; a cancelled wait leaves the child unreaped, so it can be awaited again.
// One wait per child at a time.
boost::asio::awaitable<Result<ExitStatus>> wait_for_exit(pid_t pid, int pidfd);

// Reaps child `pid` when it exits, in a detached wait on `io` that owns the pidfd; the status is
// discarded. A child still running when `io` stops is left unreaped.
void reap_detached(const boost::asio::any_io_executor& io, pid_t pid, UniqueFd pidfd);

}  // namespace corvane::platform
