#include "http_server/open_connections.h"

#include "util/async/wait_or_timeout.h"

namespace corvane::http_server {

void OpenConnections::remove(std::uint64_t id) {
  if (table_.remove(id) && closing_.load()) all_closed_.set();
}

void OpenConnections::give_back_room() {
  if (table_.give_back_room() && closing_.load()) all_closed_.set();
}

void OpenConnections::shut_down() {
  closing_.store(true);
  for (auto& s : table_.alive()) s->begin_shutdown();
  if (table_.empty()) all_closed_.set();
}

void OpenConnections::force_close() {
  for (auto& s : table_.alive()) s->force_close();
}

boost::asio::awaitable<bool> OpenConnections::all_closed_within(std::chrono::milliseconds limit) {
  co_return co_await async::wait_or_timeout(all_closed_.wait(), limit);
}

}  // namespace corvane::http_server
