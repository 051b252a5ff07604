// The open connections of one server, and the cap on their number: when a new connection would
// pass the cap, the connection that has been idle longest (waiting for a request, none being
// answered) is closed to make room; when none is idle, the new connection is refused.
//
// Thread rules: every member may be called from any thread (one mutex inside). A connection's
// idle mark is an atomic it writes on its own strand; the table only reads it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace corvane::http_server {

// What the table knows of a connection.
class TrackedConnection {
 public:
  virtual ~TrackedConnection() = default;
  // Asks the connection to finish: idle ones close now, busy ones after their answer.
  virtual void begin_shutdown() = 0;
  // Closes the connection now, busy or not.
  virtual void force_close() = 0;
  // Closes the connection when it is still idle once its strand runs the request.
  virtual void close_if_idle() = 0;

  // Marks the connection idle from now on, or busy.
  void mark_idle(bool idle);
  // When the connection became idle (steady-clock ticks), or kBusy.
  std::int64_t idle_since() const { return idle_since_.load(std::memory_order_relaxed); }
  static constexpr std::int64_t kBusy = INT64_MAX;

 private:
  std::atomic<std::int64_t> idle_since_{kBusy};
};

class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t limit) : limit_(limit) {}

  // Takes in a new connection when there is room, closing the connection idle longest when the
  // table is full. False when the table is full of busy connections: the caller refuses the new one.
  // A connection chosen to make room no longer counts toward the cap and is never chosen twice.
  bool admit(std::uint64_t id, const std::shared_ptr<TrackedConnection>& connection);
  // Takes a connection out; true when the table is then empty.
  bool remove(std::uint64_t id);
  std::vector<std::shared_ptr<TrackedConnection>> alive() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  struct Entry {
    std::weak_ptr<TrackedConnection> connection;
    bool evicted = false;  // told to close to make room
  };

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::size_t evicted_ = 0;  // entries told to close, not yet removed
};

}  // namespace corvane::http_server
