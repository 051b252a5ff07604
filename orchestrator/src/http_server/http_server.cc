// The server's handle: the listener (listener.h) and its connections (http1_connection.h, HTTP/2
// handed to h2_session.h), made, stopped and awaited.
#include "http_server/http_server.h"

#include <boost/asio/thread_pool.hpp>

#include "http_server/listener.h"

namespace corvane::http_server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::any_io_executor shared_blocking_pool() {
  static auto* pool = new asio::thread_pool(4);  // lives as long as the process
  return pool->get_executor();
}

}  // namespace

std::expected<std::shared_ptr<HttpServer>, boost::system::error_code> HttpServer::listen(
    asio::any_io_executor io, const tcp::endpoint& endpoint, std::shared_ptr<const Handler> handler,
    ServerOptions options) {
  auto server = bind(std::move(io), endpoint, std::move(handler), std::move(options));
  if (server) (*server)->start_accepting();
  return server;
}

std::expected<std::shared_ptr<HttpServer>, boost::system::error_code> HttpServer::bind(
    asio::any_io_executor io, const tcp::endpoint& endpoint, std::shared_ptr<const Handler> handler,
    ServerOptions options) {
  if (!options.blocking) options.blocking = shared_blocking_pool();
  auto listener = std::make_shared<Listener>(std::move(io),
                                             std::make_shared<ServerContext>(std::move(handler), std::move(options)));
  if (auto ec = listener->bind(endpoint)) return std::unexpected(ec);
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(listener)));
}

void HttpServer::start_accepting() { listener_->start(); }

HttpServer::~HttpServer() { listener_->stop_listening(); }

void HttpServer::stop_listening() { listener_->stop_listening(); }

std::uint16_t HttpServer::port() const { return listener_->port(); }

std::size_t HttpServer::connection_count() const { return listener_->connections().count(); }

asio::awaitable<void> HttpServer::shutdown(std::chrono::milliseconds grace) {
  listener_->stop_listening();
  // The close runs on the listener's strand: the port is free once shutdown completes, so that a
  // new server may bind it at once.
  co_await listener_->port_closed();
  OpenConnections& connections = listener_->connections();
  // One co_await per statement: with the call chain inside the if's condition, g++ 12 (at -O1
  // with the sanitizers) resumed this coroutine with a corrupt frame.
  const bool closed = co_await connections.all_closed_within(grace);
  if (closed) co_return;
  connections.force_close();
  co_await connections.all_closed_within(std::chrono::seconds(1));
}

}  // namespace corvane::http_server
