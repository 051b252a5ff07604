// The open connections of one server: admission under the connection cap (ConnectionTable: the
// connection idle longest makes room, or the new one is turned away), the shutdown signal to each,
// and the wait for all of them to end.
//
// Thread rules: every member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "http_server/connection_table.h"
#include "util/async/event.h"

namespace corvane::http_server {

class OpenConnections {
 public:
  explicit OpenConnections(std::size_t limit) : table_(limit) {}

  // Makes room for a new connection (see ConnectionTable::make_room). False when every open one is
  // busy: the caller closes the new one.
  bool make_room() { return table_.make_room(); }
  // Takes in a new connection, after make_room().
  void add(std::uint64_t id, const std::shared_ptr<TrackedConnection>& connection) { table_.add(id, connection); }
  // Gives back the room of a connection that failed before it was added.
  void give_back_room();
  // Takes out a connection that ended.
  void remove(std::uint64_t id);
  // The server is closing: every open connection is asked to finish (idle ones close now, busy
  // ones after their answer). Later calls do the same again.
  void shut_down();
  // Closes every open connection now, busy or not.
  void force_close();
  // After shut_down(): true once no connection is left, false when `limit` passes first.
  boost::asio::awaitable<bool> all_closed_within(std::chrono::milliseconds limit);
  // Number of open connections, those being set up included.
  std::size_t count() const { return table_.size(); }

 private:
  ConnectionTable table_;
  std::atomic<bool> closing_{false};
  async::Event all_closed_;  // set once closing and no connection is left
};

}  // namespace corvane::http_server
