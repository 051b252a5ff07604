// HeldListeners: whether a process holds a listening TCP socket on a port, for the same question
// asked of the same processes again and again (the port of every adopted service at each pass).
// A wrapper over a socket table that remembers, per port, the descriptor through which a process
// held the listener last time: while that descriptor still is a listener the table lists on the
// port, the answer costs one link read rather than a read of the process's whole descriptor
// table; with a reading of every listener (SocketTable::read_tcp_listeners) that still shows the
// remembered one on the port, the table is not even asked. Anything else is asked of the table,
// so the answer is holds_tcp_listener's whichever way it is found.
//
// Thread-safe: the memory is behind a lock held only to read or change it, never across a read of
// the table or of /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/socket_table.h"

namespace corvane::platform {

class HeldListeners {
 public:
  // `table` outlives this. `proc_root` is the procfs whose descriptors are read, as the table's.
  explicit HeldListeners(const SocketTable& table, std::filesystem::path proc_root = "/proc");
  HeldListeners(const HeldListeners&) = delete;
  HeldListeners& operator=(const HeldListeners&) = delete;

  const SocketTable& table() const { return table_; }

  // Whether `pid` holds a listening TCP socket on `port`; false also when that cannot be read.
  // `reading` (may be null) was taken a moment before.
  bool holds(std::uint16_t port, pid_t pid, const TcpListenerReading* reading = nullptr);

 private:
  // The descriptor through which `pid` was last seen holding listener `inode`.
  struct Held {
    pid_t pid = 0;
    std::uint64_t inode = 0;
    int fd = -1;
  };
  std::optional<Held> remembered(std::uint16_t port) const;
  // Remembers `held` for `port`, or forgets the port's descriptor when there is none.
  void remember(std::uint16_t port, std::optional<Held> held);

  const SocketTable& table_;
  const std::filesystem::path proc_root_;
  mutable std::mutex mu_;
  std::unordered_map<std::uint16_t, Held> by_port_;  // one entry per port at most
};

}  // namespace corvane::platform
