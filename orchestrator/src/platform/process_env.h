// ProcessEnv: what stopping a process needs of the operating system (signals, the process and
// socket tables, the `ps` state query), behind one interface that tests can fake.
// LinuxProcessEnv is the real one.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "platform/socket_table.h"
#include "platform/spawn.h"
#include "util/unique_fd.h"

namespace corvane::platform {

class ProcessEnv {
 public:
  virtual ~ProcessEnv() = default;
  // kill(2) with a signed target (negative: a process group); 0 when delivered, else the error
  // number.
  virtual int send_signal(pid_t target, int signal) = 0;
  virtual const ProcessTable& process_table() const = 0;
  virtual const SocketTable& socket_table() const = 0;
  // Runs `ps -p {pid} -o stat=` (found on PATH) as an asynchronous child and gives its standard
  // output trimmed of white space when it ended with status 0; nullopt when it could not start,
  // ended otherwise or overran its time limit (it is then killed and reaped).
  virtual boost::asio::awaitable<std::optional<std::string>> ps_state(std::uint32_t pid) = 0;
  // pidfd_open(2) of `pid` (close-on-exec): a descriptor on that very process that becomes
  // readable once it has ended, also when the PID is later reused; else the error number (ESRCH:
  // no such process). The real call unless a test substitutes its own.
  virtual std::expected<UniqueFd, int> open_pidfd(pid_t pid);
};

class LinuxProcessEnv : public ProcessEnv {
 public:
  static constexpr std::chrono::seconds kPsTimeLimit{2};

  // A target found gone (ESRCH) lets go of the stat file that the table holds for it.
  int send_signal(pid_t target, int signal) override;
  const ProcessTable& process_table() const override { return processes_; }
  const SocketTable& socket_table() const override { return sockets_; }
  boost::asio::awaitable<std::optional<std::string>> ps_state(std::uint32_t pid) override;

 private:
  LinuxProcessTable processes_;
  LinuxSocketTable sockets_;
};

// Runs a program found on PATH with `arguments`, in our own environment, working directory and
// process group, stdout captured and stderr discarded, and gives its exit status and output. A run
// that outlasts `limit` is killed and reaped and gives nullopt, as does one that cannot start.
struct CapturedRun {
  ExitStatus status;
  std::string output;
};
boost::asio::awaitable<std::optional<CapturedRun>> run_captured(std::string program, std::vector<std::string> arguments,
                                                                std::chrono::nanoseconds limit);

}  // namespace corvane::platform
