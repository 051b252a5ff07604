// What a server's listener shares with the connections it accepted: the handler, the options and
// the flag that the server is stopping. Held by reference count by the listener and by each
// connection; the handler and the options never change once the server is made, so connections
// read them without a lock.
#pragma once

#include <atomic>
#include <memory>

#include "http_server/handler.h"
#include "http_server/http_server.h"

namespace corvane::http_server {

struct ServerContext {
  ServerContext(std::shared_ptr<const Handler> h, ServerOptions o) : handler(std::move(h)), options(std::move(o)) {}

  const std::shared_ptr<const Handler> handler;
  const ServerOptions options;
  // Set once, when the server stops listening: a connection then takes no further request.
  std::atomic<bool> stopping{false};
};

}  // namespace corvane::http_server
