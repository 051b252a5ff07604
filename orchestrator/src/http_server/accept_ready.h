// Taking a connection from a listening socket's backlog without waiting, for a listener that
// drains its backlog in batches after a wake-up.
//
// Thread rules: none of its own; the caller owns the listening socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <expected>

#include "util/unique_fd.h"

namespace corvane::http_server {

// An accepted connection: its descriptor (non-blocking and close-on-exec from the start) and its
// peer's address.
struct ReadyConnection {
  UniqueFd fd;
  boost::asio::ip::tcp::endpoint peer;
};

// Accepts the connection waiting longest on `listening_fd`, which must be non-blocking. Fails with
// the system's error: would_block (EAGAIN) when none is waiting; an interrupted call is retried.
std::expected<ReadyConnection, boost::system::error_code> accept_ready(int listening_fd);

}  // namespace corvane::http_server
