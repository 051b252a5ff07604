// The open connections of one server, and the cap on their number: when a new connection would
// pass the cap, the connection that has been idle longest (waiting for its peer: for a request,
// none being answered, or for the client to take more of its answer) is closed to make room; when
// none is idle, the new connection is refused.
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
  // Closes the connection when it is still idle once its strand runs the request; returns before
  // that (the close is posted, never run in the caller's turn).
  virtual void close_if_idle() = 0;

  // Marks the connection idle (waiting for its peer) from now on, or busy.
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

  // Makes room for one new connection and holds it for that connection: true when the table is
  // below the cap, or once the connection idle longest has been told to close (close_if_idle,
  // which returns before the close); false when the table is full of busy connections, and the
  // caller then refuses the new one before it spends anything on it. A connection chosen to make
  // room no longer counts toward the cap and is never chosen twice. Room held counts toward the cap
  // as a busy connection until add() or give_back_room().
  bool make_room();
  // Takes in a new connection, in the room make_room() held for it. (With one admitting caller, as
  // a listener's accept loop is, the table never passes the cap; two callers could pass it by one.)
  void add(std::uint64_t id, const std::shared_ptr<TrackedConnection>& connection);
  // Gives back the room held for a connection that will not be added; true when the table is then empty.
  bool give_back_room();
  // Takes a connection out; true when the table is then empty.
  bool remove(std::uint64_t id);
  std::vector<std::shared_ptr<TrackedConnection>> alive() const;
  // The connections taken in and those whose room is held.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  // A connection is in the table from add() until remove(), which its owner calls as it ends; the
  // table's reference keeps it until then, so that making room reads every idle mark without
  // taking a reference of each.
  struct Entry {
    std::shared_ptr<TrackedConnection> connection;
    bool evicted = false;  // told to close to make room
  };

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::size_t evicted_ = 0;  // entries told to close, not yet removed
  std::size_t held_ = 0;     // room held for connections not yet added
};

}  // namespace corvane::http_server
