// ChildExits: how the service programs that this orchestrator started ended. Each program is
// reaped the moment it ends, and its exit status is kept under its PID and kernel start ticks
// until someone asks for it once, so that a service its policy keeps down can say why it is down.
// The status of a program that an earlier orchestrator started (an adopted one) cannot be known:
// its parent is no longer this process.
//
// At most kKept statuses are kept; the oldest one that nobody asked for goes first.
//
// Thread rules: every call may come from any thread; the lock is held only to read or change the
// table, never across a wait.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/spawn.h"
#include "util/async/event.h"
#include "util/duration.h"
#include "util/unique_fd.h"

namespace corvane {

class ChildExits {
 public:
  static constexpr std::size_t kKept = 256;

  ChildExits() : state_(std::make_shared<State>()) {}

  // Reaps child `pid` (whose kernel start is `start_ticks`) when it ends, in a detached wait on
  // `io` that owns `pidfd`, and keeps how it ended. A child still running when `io` stops is left
  // unreaped.
  void reap(const boost::asio::any_io_executor& io, pid_t pid, std::uint64_t start_ticks, UniqueFd pidfd);

  // How the child `pid` started at `start_ticks` ended, handed out once. While it is still being
  // reaped (its end has come but the wait has not yet run), waits up to `limit` for it, and
  // resumes the moment it is reaped. None for a
  // process this object was not asked to reap, or whose end is not known by then.
  boost::asio::awaitable<std::optional<platform::ExitStatus>> take(std::uint32_t pid, std::uint64_t start_ticks,
                                                                   Duration limit);

 private:
  using Key = std::pair<pid_t, std::uint64_t>;
  struct Child {
    std::optional<platform::ExitStatus> status;  // none: not reaped yet
    async::Event reaped;                         // set along with the status: wakes a take()
  };
  struct State {
    std::mutex mu;
    std::map<Key, Child> children;
    std::deque<Key> ended;  // reaped, in the order they ended
    void record(Key key, platform::ExitStatus status);
  };
  std::shared_ptr<State> state_;
};

// How a service's process ended, as its error text shows it: "Process exited with code {code}",
// "Process was killed by signal {number} ({name})" (SIGKILL, SIGSEGV, ...), and for a process whose
// end this orchestrator cannot know (one an earlier orchestrator started) "Process ended (exit
// status unknown)".
std::string process_end_text(const std::optional<platform::ExitStatus>& status);

}  // namespace corvane
