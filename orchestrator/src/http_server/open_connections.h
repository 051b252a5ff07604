// The open connections of one server: admission under the connection cap (ConnectionTable: the
// connection idle longest makes room), past it into a small reserve for probes when the server has
// one (its own ConnectionTable, whose idle longest makes room in turn), else the new one is turned
// away; the shutdown signal to each, and the wait for all of them to end.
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

// Where a new connection was given room.
enum class Admission {
  Full,        // under the cap: served as the server serves
  ProbesOnly,  // in the reserve past the cap: served one probe at most
  Refused,     // nowhere: every open connection is busy
};

class OpenConnections {
 public:
  // `reserve`: the connections that may be open past `limit` for probes (0: none).
  OpenConnections(std::size_t limit, std::size_t reserve) : table_(limit), reserve_(reserve) {}

  // Makes room for a new connection (see ConnectionTable::make_room), under the cap or else in the
  // reserve. Refused when every open one of both is busy: the caller closes the new one.
  Admission make_room();
  // Takes in a new connection, in the room make_room() gave it (Full or ProbesOnly).
  void add(std::uint64_t id, const std::shared_ptr<TrackedConnection>& connection, Admission room);
  // Gives back the room of a connection that failed before it was added.
  void give_back_room(Admission room);
  // Takes out a connection that ended.
  void remove(std::uint64_t id, Admission room);
  // The server is closing: every open connection is asked to finish (idle ones close now, busy
  // ones after their answer). Later calls do the same again.
  void shut_down();
  // Closes every open connection now, busy or not.
  void force_close();
  // After shut_down(): true once no connection is left, false when `limit` passes first.
  boost::asio::awaitable<bool> all_closed_within(std::chrono::milliseconds limit);
  // Number of open connections, those being set up included.
  std::size_t count() const { return table_.size() + reserve_.size(); }

 private:
  ConnectionTable& table_of(Admission room) { return room == Admission::ProbesOnly ? reserve_ : table_; }
  // Sets all_closed_ when closing and both tables are empty.
  void note_gone();

  ConnectionTable table_;
  ConnectionTable reserve_;
  std::atomic<bool> closing_{false};
  async::Event all_closed_;  // set once closing and no connection is left
};

}  // namespace corvane::http_server
