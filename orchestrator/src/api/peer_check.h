// Which local programs may use the control API. Other users of the machine reach loopback too, and
// the API runs programs as its own user, so a connection is served only when the socket at its
// other end belongs to this server's user or to root, as the socket table tells, whatever the
// peer's address: a local program can reach a loopback listener from any address of the machine
// (127.0.0.2, the LAN address), and a peer on another machine has no socket here. A peer whose
// socket cannot be found, or is held by no process, is refused as well.
//
// A refused connection is logged at WARN, target "corvane::api::server", once per peer user
// (among the most recent kRememberedPeers refused users; an unknown owner counts as one peer):
//   "Refused API connection from {address}: its socket belongs to user {uid}"
//   "Refused API connection from {address}: the owner of its socket cannot be found"
//   "Refused API connection from {address}: {socket table error}"
// Thread-safe.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket_table.h"

namespace corvane::api {

class PeerCheck {
 public:
  static constexpr std::size_t kRememberedPeers = 64;

  PeerCheck(std::shared_ptr<const platform::SocketTable> sockets, uid_t own_user);

  // Whether the connection with these ends (as this server sees them) may be served.
  bool admits(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) const;

 private:
  void refuse(const std::string& peer, const std::string& text) const;

  std::shared_ptr<const platform::SocketTable> sockets_;
  uid_t own_user_;
  mutable std::mutex mu_;
  mutable std::deque<std::string> logged_;  // refused peers already logged, oldest first
};

}  // namespace corvane::api
