#include "http_server/listener.h"

#include <fcntl.h>

#include <boost/asio.hpp>

#include "http_server/accept_failures.h"
#include "http_server/http1_connection.h"
#include "util/log.h"

namespace corvane::http_server {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

Listener::Listener(asio::any_io_executor io, std::shared_ptr<ServerContext> server)
    : io_(std::move(io)),
      server_(std::move(server)),
      acceptor_(asio::make_strand(io_)),
      connections_(server_->options.connection_limit) {}

error_code Listener::bind(const tcp::endpoint& endpoint) {
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) set_cloexec(acceptor_.native_handle());
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  auto bound = acceptor_.local_endpoint(ec);
  const auto& shown = ec ? endpoint : bound;
  bound_port_ = shown.port();
  address_ = shown.address().is_v6() ? "[" + shown.address().to_string() + "]:" + std::to_string(shown.port())
                                     : shown.address().to_string() + ":" + std::to_string(shown.port());
  return {};
}

void Listener::start() { asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached); }

asio::awaitable<void> Listener::accept_loop() {
  auto self = shared_from_this();
  const ServerOptions& options = server_->options;
  AcceptFailures failures(options.log_target, address_);
  for (;;) {
    error_code ec;
    const auto& pool = options.connection_io;
    auto home = pool.empty() ? io_ : pool[next_io_++ % pool.size()];
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::make_strand(home), asio::redirect_error(asio::use_awaitable, ec));
    if (server_->stopping.load() || ec == asio::error::operation_aborted) break;
    if (ec) {
      failures.failed(ec);
      if (AcceptFailures::out_of_descriptors(ec) && !failures.shed_one(acceptor_)) {
        asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    failures.accepted();
    set_cloexec(socket.native_handle());
    socket.set_option(tcp::no_delay(true), ec);
    auto endpoint = socket.remote_endpoint(ec);
    std::string peer = ec ? std::string("unknown") : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    log::debug(options.log_target, "Accepted connection from {} on {} {}", peer, options.name, address_);
    auto executor = socket.get_executor();
    auto session = std::make_shared<Http1Connection>(server_, std::move(socket), std::move(peer));
    const std::uint64_t id = next_id_++;
    session->mark_idle(true);
    if (!connections_.admit(id, session)) {
      log::debug(options.log_target, "Refusing connection on {} {}: {} connections are busy", options.name, address_,
                 options.connection_limit);
      session->force_close();
      continue;
    }
    if (server_->stopping.load()) session->begin_shutdown();
    asio::co_spawn(executor, [session, self, id]() -> asio::awaitable<void> {
      co_await session->run();
      self->connections_.remove(id);
    }, asio::detached);
  }
}

void Listener::stop_listening() {
  if (server_->stopping.exchange(true)) return;
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
    self->port_closed_.set();
  });
  connections_.shut_down();
}

}  // namespace corvane::http_server
