// ApiAddressSlot: where the page finds the control API, told only while that API is known to be
// ours: the shell's own server listening on its port (embedded), or the daemon's listener found to
// belong to our user (external). Until then, while the services are handed over to the daemon,
// after the daemon is stopped from the tray, and once the program on the port is no longer the one
// trusted, it holds nothing, and a page that asks waits.
//
// Each change is told to the page as it happens (on_change): the address when one is published,
// nothing when it is withdrawn, so that the page stops using an address the shell no longer
// trusts. An address held is checked again (confirm) before it is given out anew and on every
// step of the shell's watch (recheck): a holder of the port that is not the one published is
// trusted only when the trust check says so again, else the address is withdrawn. An address
// withdrawn that way, and only that way, is published again once its port's holder is trusted.
//
// Thread-safe; the callbacks of when_published and on_change run after the lock is released, on
// the thread that made the change. confirm and recheck block (the socket table, the service
// manager): call them from a worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "startup/service_mode.h"

namespace corvane::desktop {

// The process listening on an API's port and its socket: one listener that keeps both is the same
// holder.
struct ApiHolder {
  pid_t pid = 0;
  std::uint64_t inode = 0;
  bool ours = false;  // every listener on the port is owned by this process's user
  bool operator==(const ApiHolder&) const = default;
};

// How the slot finds and judges the holder of a mode's API port. Both are called from the
// threads of confirm and recheck, never with the slot's lock held.
struct ApiTrust {
  // Who listens on the mode's API port now; none when nobody does or it cannot be seen. `last`,
  // when given, is the holder last seen there, which a table may check first.
  std::function<std::optional<ApiHolder>(ServiceMode, const std::optional<ApiHolder>& last)> holder;
  // Whether that holder is the one the shell trusts for the mode.
  std::function<bool(ServiceMode, const ApiHolder&)> trusted;
};

class ApiAddressSlot {
 public:
  // Without a trust check every address published is taken as it is and never checked again.
  void set_trust(ApiTrust trust);
  // Called with the new address on every publish, and with none on a withdrawal of an address
  // held. Set once, before the first publish.
  void on_change(std::function<void(const std::optional<std::string>&)> changed);

  // Holds api_base_url(mode) from now on (with its port's holder of this moment as the one
  // trusted), tells on_change, and answers (on this thread) the callers of when_published waiting
  // for it.
  void publish(ServiceMode mode);
  // Holds nothing again, on purpose (a hand-over, a stop): later callers wait for the next
  // publish, and recheck publishes nothing until then.
  void withdraw();
  // The address held now, if any.
  std::optional<std::string> get() const;
  // Calls `then` with the address: at once, on this thread, when one is held; else from the next
  // publish(). A caller waiting when the process ends is never called.
  void when_published(std::function<void(const std::string&)> then);

  // Checks the holder of the address held now: the one published, or one the trust check takes.
  // Otherwise the address is withdrawn (and may come back through recheck). Whether an address is
  // held after the check.
  bool confirm();
  // confirm(); and with no address held since one was withdrawn by a check, publishes it again
  // when its port's holder is trusted (a holder found untrusted is not asked about again).
  void recheck();

 private:
  // publish(), unless `generation` is given and the slot has changed since.
  bool publish_at(ServiceMode mode, std::optional<std::uint64_t> generation);
  // Withdraws the address of generation `generation` (none: whatever is held); `lost` keeps its
  // mode for recheck. Whether anything was withdrawn.
  bool drop(std::optional<std::uint64_t> generation, bool lost);

  mutable std::mutex mutex_;
  std::optional<std::string> address_;
  ServiceMode mode_ = ServiceMode::Embedded;
  std::optional<ApiHolder> holder_;   // the holder trusted for the address held
  std::optional<ServiceMode> lost_;   // the mode of an address a check withdrew
  std::optional<ApiHolder> refused_;  // the last holder the trust check refused
  std::uint64_t generation_ = 0;      // counts the publishes and withdrawals
  std::vector<std::function<void(const std::string&)>> waiting_;
  ApiTrust trust_;
  std::function<void(const std::optional<std::string>&)> changed_;
  std::mutex check_mutex_;  // one check at a time
};

}  // namespace corvane::desktop
