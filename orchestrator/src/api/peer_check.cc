/*
 * Decides whether a connection is served by asking the socket table who owns the peer's end and
 * comparing that user with the server's own and with root. Every other outcome, a failed lookup
 * included, passes through refuse and ends in false. Refusals share one locked list, which holds
 * back repeated log lines.
 */
#include "api/peer_check.h"

#include <algorithm>

#include "api/api_server_config.h"
#include "util/log.h"

namespace corvane::api {

namespace {

constexpr std::string_view kTarget = "corvane::api::server";

}  // namespace

PeerCheck::PeerCheck(std::shared_ptr<const platform::SocketTable> sockets, uid_t own_user)
    : sockets_(std::move(sockets)), own_user_(own_user) {}

bool PeerCheck::admits(const boost::asio::ip::tcp::endpoint& local,
                       const boost::asio::ip::tcp::endpoint& remote) const {
  // The peer's socket has our remote end as its local one.
  auto owner = sockets_->tcp_connection_owner(remote, local);
  const std::string from = format_endpoint(remote);
  if (!owner) {
    refuse("unknown", "Refused API connection from " + from + ": " + owner.error());
    return false;
  }
  // Shares the key "unknown" with a failed lookup, so whichever comes first silences the other
  // while remembered.
  if (!*owner) {
    refuse("unknown", "Refused API connection from " + from + ": the owner of its socket cannot be found");
    return false;
  }
  const uid_t user = **owner;
  if (user == own_user_ || user == 0) return true;
  refuse(std::to_string(user),
         "Refused API connection from " + from + ": its socket belongs to user " + std::to_string(user));
  return false;
}

void PeerCheck::refuse(const std::string& peer, const std::string& text) const {
  {
    std::lock_guard lock(mu_);
    if (std::find(logged_.begin(), logged_.end(), peer) != logged_.end()) return;
    // Dropping the oldest first keeps the list within its bound.
    if (logged_.size() == kRememberedPeers) logged_.pop_front();
    logged_.push_back(peer);
  }
  // The lock is released by now, so logging does not hold up other refusals.
  log::warn(kTarget, "{}", text);
}

}  // namespace corvane::api
