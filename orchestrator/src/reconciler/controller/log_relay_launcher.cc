/*
 * Prepares both log files, makes one pipe per output stream and spawns the relay on the read ends,
 * handing back its process and the write ends. The files come first, so a path that cannot be
 * created fails the launch before any process exists. The pipe ends are held by UniqueFd
 * throughout, so an early return closes those already made.
 */
#include "reconciler/controller/log_relay_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <system_error>
#include <vector>

#include "util/errno_text.h"
#include "platform/spawn.h"

namespace corvane {
namespace {

CorvaneError system_error(const std::string& what, int error_number) {
  return CorvaneError::process(fmt::format("{}: {}", what, errno_text(error_number)));
}

// Creates the log file and its directory when missing; an existing file is left as it is.
Status create_log_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return fail(system_error(fmt::format("Cannot create directory '{}'", path.parent_path().native()), ec.value()));
  }
  // Opened only to make sure the file exists: there is no O_TRUNC, so old contents stay, and the
  // relay is given the path, not this descriptor.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error(fmt::format("Cannot create log file '{}'", path.native()), errno));
  ::close(fd);
  return {};
}

// The relay's warnings file, opened for appending; an invalid descriptor when it cannot be.
UniqueFd open_warnings(const std::filesystem::path& path) {
  if (path.empty()) return {};
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat st {};
  // Only a regular file strictly above the limit is emptied: 1048576 bytes stay, 1048577 go.
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kRelayWarningsLimit) {
    (void)::ftruncate(fd.get(), 0);
  }
  return fd;
}

struct Pipe {
  UniqueFd reader;
  UniqueFd writer;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps both ends out of unrelated programs started meanwhile; a stray copy of a
  // write end would keep the relay from seeing its stream end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error("Cannot create pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Result<LogRelay> launch_log_relay(const LogRelayRequest& request) {
  for (const auto* path : {&request.stdout_log, &request.stderr_log}) {
    if (auto created = create_log_file(*path); !created) return fail(created.error());
  }
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  platform::SpawnRequest spawn;
  spawn.program = request.program;
  spawn.arguments = {"--size-limit",
                     std::to_string(request.size_limit),
                     "--keep",
                     std::to_string(request.rotated_count),
                     "--",
                     request.stdout_log.native(),
                     request.stderr_log.native()};
  spawn.new_process_group = true;
  spawn.standard_output = platform::OutputTarget::null();
  // Kept in a local until after the spawn, because the output target is given only the
  // descriptor's number.
  const UniqueFd warnings = open_warnings(request.warnings_log);
  spawn.standard_error = warnings ? platform::OutputTarget::to_fd(warnings.get()) : platform::OutputTarget::null();
  // Same order as the log paths in the arguments, stdout before stderr: the arguments name no
  // descriptors, so swapping one pair alone would cross the streams.
  spawn.inherited_fds = {out->reader.get(), err->reader.get()};
  auto child = platform::spawn(spawn);
  if (!child) return fail(child.error());

  LogRelay relay;
  relay.pid = child->pid;
  relay.pidfd = std::move(child->pidfd);
  relay.stdout_writer = std::move(out->writer);
  relay.stderr_writer = std::move(err->writer);
  return relay;  // our read ends close here: the relay holds the only ones
}

}  // namespace corvane
