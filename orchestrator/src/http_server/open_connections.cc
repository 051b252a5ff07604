/*
 * Routes each connection to one of two tables by the Admission from make_room(), which the caller
 * must pass on unchanged to add() and later remove(), or to give_back_room() if setup fails.
 */
#include "http_server/open_connections.h"

#include "util/async/wait_or_timeout.h"

namespace corvane::http_server {

Admission OpenConnections::make_room() {
  if (table_.make_room()) return Admission::Full;
  if (reserve_.make_room()) return Admission::ProbesOnly;
  return Admission::Refused;
}

void OpenConnections::add(std::uint64_t id, const std::shared_ptr<TrackedConnection>& connection, Admission room) {
  table_of(room).add(id, connection);
}

void OpenConnections::remove(std::uint64_t id, Admission room) {
  table_of(room).remove(id);
  note_gone();
}

void OpenConnections::give_back_room(Admission room) {
  table_of(room).give_back_room();
  // The room handed back may be the last thing a shutdown waits for.
  note_gone();
}

// Each table is emptied under its own lock: the last connection to go, in whichever table, sees
// both empty.
void OpenConnections::note_gone() {
  if (closing_.load() && table_.empty() && reserve_.empty()) all_closed_.set();
}

void OpenConnections::shut_down() {
  // Set before the loops, so that a connection ending during them already passes this check in
  // note_gone().
  closing_.store(true);
  for (auto& s : table_.alive()) s->begin_shutdown();
  for (auto& s : reserve_.alive()) s->begin_shutdown();
  // With nothing open, no remove() follows to set the event, and all_closed_within() would wait
  // out its limit.
  note_gone();
}

void OpenConnections::force_close() {
  for (auto& s : table_.alive()) s->force_close();
  for (auto& s : reserve_.alive()) s->force_close();
}

boost::asio::awaitable<bool> OpenConnections::all_closed_within(std::chrono::milliseconds limit) {
  co_return co_await async::wait_or_timeout(all_closed_.wait(), limit);
}

}  // namespace corvane::http_server
