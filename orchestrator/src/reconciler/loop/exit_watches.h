// ExitWatches: a handle (pidfd) on the process of every live binary instance, waited on the event
// loop, so that the end of a service's process is known the moment it happens rather than at the
// next pass. What follows an end (the service's step) is the owner's callback.
//
// A watch is opened on a recorded process and checked after opening (platform/process_handle.h),
// so a PID that was given to a stranger is never watched. Each name has at most one watch: a new
// watch of a name ends the one before. A watch ends when its process ends (the callback runs once,
// with the process that ended), when it is replaced, unwatched or all are closed; an ended watch
// holds no descriptor.
//
// While closed (at first, and after close()) nothing is watched and no callback runs. A callback
// runs on a thread of the event loop, never while a call of this class holds its lock.
//
// Thread rules: every call may come from any thread. Log events carry the target
// "corvane::reconciler::reconciler".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_env.h"
#include "reconciler/records/instance_marker.h"
#include "util/time.h"

namespace corvane {

// The process a watch holds: the recorded PID and start time of one instance (and the kernel's
// start, when its marker records it).
struct WatchedProcess {
  std::uint32_t pid = 0;
  Timestamp started_at{};
  std::optional<platform::KernelStart> kernel_start;
};

// What a watch of the process that `process` records holds.
WatchedProcess watched_process(const ProcessInfo& process);

class ExitWatches {
 public:
  using OnExit = std::function<void(std::string name, WatchedProcess ended)>;

  ExitWatches(boost::asio::any_io_executor io, std::shared_ptr<platform::ProcessEnv> env);
  ~ExitWatches();  // closes
  ExitWatches(const ExitWatches&) = delete;
  ExitWatches& operator=(const ExitWatches&) = delete;

  // What runs when a watched process ends. Set once, before the first open().
  void set_on_exit(OnExit on_exit);
  // Accepts watches from now on.
  void open();
  // Ends every watch and accepts none until the next open().
  void close();

  // Watches `process` as the instance of `name`, ending the watch of that name that was there. A
  // process already gone when its handle is opened counts as ended at once (the callback runs); one
  // that cannot be watched (another process under the PID, no handle to be had) is left to the
  // passes, with DEBUG "Not watching the process of service '{}' (PID {}): {}".
  void watch(const std::string& name, WatchedProcess process);
  // watch(), unless `name` has a watch already.
  void watch_if_absent(const std::string& name, WatchedProcess process);
  // Ends the watch of `name`, if any.
  void unwatch(std::string_view name);

  // Whether the watch of `name` holds `process` (the same PID and starts) and shows it running now:
  // its handle has not become readable. A watch pins the process it was opened on, so this names
  // that very process; false when there is no such watch or the process has ended (a zombie too).
  bool runs(std::string_view name, const WatchedProcess& process) const;

  // The number of watches, and whether `name` has one (for tests and the status of the loop).
  std::size_t size() const;
  bool watching(std::string_view name) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane
