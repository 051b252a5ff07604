// ApiAddressSlot: where the page finds the control API, told only once that API is known to be
// ours: the shell's own server listening on its port (embedded), or the daemon's listener found to
// belong to our user (external). Until then, and while the services are handed over to the daemon,
// it holds nothing, and a page that asks waits.
//
// Thread-safe; the callbacks run after the lock is released.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "startup/service_mode.h"

namespace corvane::desktop {

class ApiAddressSlot {
 public:
  // Holds api_base_url(mode) from now on, and answers (on this thread) the callers of
  // when_published waiting for it.
  void publish(ServiceMode mode);
  // Holds nothing again: later callers wait for the next publish.
  void withdraw();
  // The address held now, if any.
  std::optional<std::string> get() const;
  // Calls `then` with the address: at once, on this thread, when one is held; else from the next
  // publish(). A caller waiting when the process ends is never called.
  void when_published(std::function<void(const std::string&)> then);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> address_;
  std::vector<std::function<void(const std::string&)>> waiting_;
};

}  // namespace corvane::desktop
