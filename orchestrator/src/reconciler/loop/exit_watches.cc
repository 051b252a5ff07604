/*
 * Keeps a map from service name to an open process descriptor and learns of an end when that
 * descriptor becomes readable. watch() opens the handle without the lock and fills the map;
 * on_ready() takes the entry out again and report_exit() posts the callback. One mutex guards the
 * map, the open flag and the callback, while waits and closes run on each descriptor's own strand.
 * The state is shared with the posted handlers, so they may outlive ExitWatches and then find it
 * closed.
 */
#include "reconciler/loop/exit_watches.h"

#include <poll.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <map>
#include <mutex>
#include <vector>

#include "platform/process_handle.h"
#include "reconciler/controller/service_controller.h"
#include "reconciler/loop/log_target.h"
#include "util/errno_text.h"
#include "util/log.h"

namespace corvane {
namespace {

using Descriptor = boost::asio::posix::stream_descriptor;

// Closes `descriptor` on its own strand; a wait still pending ends with operation_aborted.
void end_watch(const std::shared_ptr<Descriptor>& descriptor) {
  // The lambda holds a reference, so the descriptor lives until the close has run, even after the
  // map has let go of it. Going through the strand keeps the close from overlapping the start of
  // the wait.
  boost::asio::post(descriptor->get_executor(), [descriptor] {
    boost::system::error_code ignored;
    descriptor->close(ignored);
  });
}

}  // namespace

WatchedProcess watched_process(const ProcessInfo& process) {
  return WatchedProcess{process.pid, process.started_at, recorded_kernel_start(process)};
}

struct ExitWatches::State : std::enable_shared_from_this<State> {
  struct Watch {
    WatchedProcess process;
    std::shared_ptr<Descriptor> descriptor;
  };

  State(boost::asio::any_io_executor io, std::shared_ptr<platform::ProcessEnv> env)
      : io(std::move(io)), env(std::move(env)) {}

  const boost::asio::any_io_executor io;
  const std::shared_ptr<platform::ProcessEnv> env;
  mutable std::mutex mu;
  bool open = false;
  OnExit on_exit;
  std::map<std::string, Watch, std::less<>> watches;

  // Runs the callback for `name` on the event loop, unless closed by then.
  void report_exit(std::string name, WatchedProcess ended) {
    boost::asio::post(io, [self = shared_from_this(), name = std::move(name), ended]() mutable {
      OnExit callback;
      {
        // The flag is read when the posted work runs, so an end reported just before close() is
        // dropped. The callback is copied here and called after the lock is released, because it
        // may call watch() or unwatch(), which take the same mutex.
        std::lock_guard lock(self->mu);
        if (!self->open) return;
        callback = self->on_exit;
      }
      if (callback) callback(std::move(name), ended);
    });
  }

  // The wait of one watch has completed: unless the watch was ended meanwhile, its process ended.
  void on_ready(const std::string& name, const std::shared_ptr<Descriptor>& descriptor,
                boost::system::error_code error) {
    if (error) return;  // ended by close(), unwatch() or a newer watch
    WatchedProcess ended;
    {
      std::lock_guard lock(mu);
      auto it = watches.find(name);
      // A wait can complete without error just before its watch is replaced. Comparing descriptors
      // and not just names keeps that stale handler from erasing the newer watch: if B has
      // replaced A, the handler of A finds B and returns, and end_watch() closes A.
      if (it == watches.end() || it->second.descriptor != descriptor) return;
      ended = it->second.process;
      watches.erase(it);
    }
    boost::system::error_code ignored;
    descriptor->close(ignored);
    log::debug(kReconcilerTarget, "The process of service '{}' (PID {}) ended", name, ended.pid);
    report_exit(name, ended);
  }

  void watch(const std::string& name, WatchedProcess process, bool replace) {
    {
      // Checked here to spare the open, and again once the handle is there, since another thread
      // may close or fill the slot while the lock is not held.
      std::lock_guard lock(mu);
      if (!open || (!replace && watches.contains(name))) return;
    }
    platform::ProcessHandle handle =
        platform::open_process_handle(*env, process.pid, process.started_at, process.kernel_start);
    using Outcome = platform::ProcessHandle::Outcome;
    if (handle.outcome == Outcome::Other || handle.outcome == Outcome::Unavailable) {
      log::debug(
          kReconcilerTarget, "Not watching the process of service '{}' (PID {}): {}", name, process.pid,
          handle.outcome == Outcome::Other ? std::string("another process has its PID") : errno_text(handle.error));
      unwatch(name);
      return;
    }
    // There is nothing to wait on, so the end is reported directly. It still goes through a post,
    // so the callback does not run inside the caller's watch().
    if (handle.outcome == Outcome::Gone) {
      unwatch(name);
      report_exit(name, process);
      return;
    }
    auto descriptor = std::make_shared<Descriptor>(boost::asio::make_strand(io), handle.fd.release());
    std::shared_ptr<Descriptor> replaced;
    {
      std::lock_guard lock(mu);
      if (!open || (!replace && watches.contains(name))) {
        replaced = descriptor;  // closed meanwhile, or watched by another caller
      } else {
        Watch& slot = watches[name];
        // For a new name the slot is empty and the exchange gives null; for a watched one it gives
        // the old descriptor, which is ended below. on_ready() needs this lock too, so a process
        // that ends right now still finds its slot filled.
        replaced = std::exchange(slot.descriptor, descriptor);
        slot.process = process;
        // (the wait starts on the descriptor's strand, where it is closed too)
        boost::asio::post(descriptor->get_executor(), [self = shared_from_this(), name, descriptor] {
          descriptor->async_wait(Descriptor::wait_read, [self, name, descriptor](boost::system::error_code error) {
            self->on_ready(name, descriptor, error);
          });
        });
      }
    }
    if (replaced) end_watch(replaced);
  }

  void unwatch(std::string_view name) {
    std::shared_ptr<Descriptor> ended;
    {
      std::lock_guard lock(mu);
      auto it = watches.find(name);
      if (it == watches.end()) return;
      ended = std::move(it->second.descriptor);
      // With the entry gone, a wait that has already completed finds nothing in on_ready() and
      // reports no end.
      watches.erase(it);
    }
    end_watch(ended);
  }

  void close() {
    std::map<std::string, Watch, std::less<>> ended;
    {
      std::lock_guard lock(mu);
      open = false;
      // Emptied under the same lock that clears the flag, so a watch() still opening its handle
      // cannot add an entry afterwards: its second check fails and it gives up its descriptor.
      ended.swap(watches);
    }
    for (auto& [name, watch] : ended) end_watch(watch.descriptor);
  }
};

ExitWatches::ExitWatches(boost::asio::any_io_executor io, std::shared_ptr<platform::ProcessEnv> env)
    : state_(std::make_shared<State>(std::move(io), std::move(env))) {}

ExitWatches::~ExitWatches() { state_->close(); }

void ExitWatches::set_on_exit(OnExit on_exit) {
  std::lock_guard lock(state_->mu);
  state_->on_exit = std::move(on_exit);
}

void ExitWatches::open() {
  std::lock_guard lock(state_->mu);
  state_->open = true;
}

void ExitWatches::close() { state_->close(); }

void ExitWatches::watch(const std::string& name, WatchedProcess process) { state_->watch(name, process, true); }

void ExitWatches::watch_if_absent(const std::string& name, WatchedProcess process) {
  state_->watch(name, process, false);
}

void ExitWatches::unwatch(std::string_view name) { state_->unwatch(name); }

std::size_t ExitWatches::size() const {
  std::lock_guard lock(state_->mu);
  return state_->watches.size();
}

bool ExitWatches::runs(std::string_view name, const WatchedProcess& process) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->watches.find(name);
  if (it == state_->watches.end()) return false;
  const WatchedProcess& held = it->second.process;
  // The starts must match exactly, and a kernel start on one side alone counts as a different
  // process.
  if (held.pid != process.pid || held.started_at != process.started_at || held.kernel_start != process.kernel_start) {
    return false;
  }
  // (a watch in the map holds its descriptor open: it is closed only once taken out, under this lock)
  pollfd ready{it->second.descriptor->native_handle(), POLLIN, 0};
  int n;
  do {
    // A zero timeout returns at once, so the lock is not held for a wait. The result is 0 while
    // the process runs and 1 once the descriptor is ready; an error other than EINTR gives -1,
    // which also reads as not running.
    n = ::poll(&ready, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

bool ExitWatches::watching(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  return state_->watches.find(name) != state_->watches.end();
}

}  // namespace corvane
