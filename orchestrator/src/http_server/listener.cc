#include "http_server/listener.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio.hpp>

#include <algorithm>

#include "http_server/accept_failures.h"
#include "http_server/http1_connection.h"
#include "util/async/spawn_detached.h"
#include "util/log.h"

namespace corvane::http_server {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// A strand of its own for one connection. On an io_context's executor the strand wraps that
// executor itself, not its type-erased copy: each handler of the connection then passes one
// dispatch through a type-erased executor, not two.
asio::any_io_executor strand_on(const asio::any_io_executor& home) {
  if (const auto* io = home.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(home);
}

}  // namespace

Listener::Listener(asio::any_io_executor io, std::shared_ptr<ServerContext> server)
    : io_(std::move(io)),
      server_(std::move(server)),
      acceptor_(asio::make_strand(io_)),
      connections_(server_->options.connection_limit, server_->options.probe_paths.empty() ? 0 : kProbeReserve) {}

error_code Listener::bind(const tcp::endpoint& endpoint) {
  error_code ec;
  // Close-on-exec from the start: a program spawned meanwhile on another thread never holds it.
  UniqueFd fd(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return error_code(errno, boost::system::system_category());
  acceptor_.assign(endpoint.protocol(), fd.get(), ec);
  if (!ec) fd.release();
  if (!ec) acceptor_.non_blocking(true, ec);  // the backlog is drained with accepts that must not wait
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  // Every accepted connection inherits it from the listening socket: no call per connection.
  if (!ec) acceptor_.set_option(tcp::no_delay(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  protocol_ = endpoint.protocol();
  auto bound = acceptor_.local_endpoint(ec);
  const auto& shown = ec ? endpoint : bound;
  bound_port_ = shown.port();
  const std::string host = shown.address().to_string();
  address_ =
      shown.address().is_v6() ? fmt::format("[{}]:{}", host, shown.port()) : fmt::format("{}:{}", host, shown.port());
  return {};
}

void Listener::start() {
  async::spawn_detached(acceptor_.get_executor(), accept_loop(), server_->options.log_target,
                        fmt::format("Accepting on {} {}", server_->options.name, address_));
}

asio::awaitable<void> Listener::accept_loop() {
  auto self = shared_from_this();
  const ServerOptions& options = server_->options;
  AcceptFailures failures(options.log_target, address_);
  // No batch is larger than the cap. (A connection of a batch is not closed for a later one of the
  // same batch: until its first turn it counts as busy.)
  const std::size_t batch = std::clamp<std::size_t>(options.connection_limit, 1, kAcceptBatch);
  for (;;) {
    error_code ec;
    // The wake-up is the reactor's accept, which tries once before it waits: a connection that
    // comes after the backlog was found empty below still wakes the loop.
    tcp::socket first(acceptor_.get_executor());
    tcp::endpoint peer;
    co_await acceptor_.async_accept(first, peer, asio::redirect_error(asio::use_awaitable, ec));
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
    UniqueFd fd(first.release(ec));
    if (!ec) set_cloexec(fd.get());
    if (!ec) take(ReadyConnection{std::move(fd), peer});
    // The rest of the backlog. A failure other than an empty backlog is left to the accept above,
    // which meets it again.
    for (std::size_t taken = 1; !server_->stopping.load(); ++taken) {
      if (taken == batch) {
        co_await asio::post(acceptor_.get_executor(), asio::use_awaitable);
        if (server_->stopping.load()) break;
        taken = 0;
      }
      auto ready = accept_ready(acceptor_.native_handle());
      if (!ready) break;
      take(std::move(*ready));
    }
  }
}

void Listener::take(ReadyConnection ready) {
  const ServerOptions& options = server_->options;
  const Admission room = connections_.make_room();
  if (room == Admission::Refused) {
    log::debug(options.log_target, "Refusing connection on {} {}: {} connections are busy", options.name, address_,
               options.connection_limit);
    return;  // closed with `ready`
  }
  if (room == Admission::ProbesOnly) {
    log::debug(options.log_target, "Taking connection on {} {} for probes only: {} connections are busy", options.name,
               address_, options.connection_limit);
  }
  const auto& pool = options.connection_io;
  auto home = pool.empty() ? io_ : pool[next_io_++ % pool.size()];
  // The session is made on the connection's executor, so that the loop only accepts and makes room
  // while it takes the rest of its batch (and the victim's close in make_room runs there too).
  asio::post(home, [self = shared_from_this(), home, id = next_id_++, room, ready = std::move(ready)]() mutable {
    self->open(std::move(ready), std::move(home), id, room);
  });
}

void Listener::open(ReadyConnection ready, asio::any_io_executor home, std::uint64_t id, Admission room) {
  const ServerOptions& options = server_->options;
  std::string peer = ready.peer.size() == 0
                         ? std::string("unknown")
                         : ready.peer.address().to_string() + ":" + std::to_string(ready.peer.port());
  log::debug(options.log_target, "Accepted connection from {} on {} {}", peer, options.name, address_);
  error_code ec;
  tcp::socket socket(strand_on(home));
  socket.assign(protocol_, ready.fd.get(), ec);
  if (ec) {  // the reactor did not take it: closed with `ready`
    connections_.give_back_room(room);
    return;
  }
  ready.fd.release();
  auto executor = socket.get_executor();
  std::string what = fmt::format("Connection from {} on {} {}", peer, options.name, address_);
  auto session =
      std::make_shared<Http1Connection>(server_, std::move(socket), std::move(peer), room == Admission::ProbesOnly);
  connections_.add(id, session, room);
  if (server_->stopping.load()) session->begin_shutdown();
  async::spawn_detached(
      executor,
      [session, self = shared_from_this(), id, room]() -> asio::awaitable<void> {
        co_await session->run();
        self->connections_.remove(id, room);
      },
      options.log_target, std::move(what));
}

void Listener::stop_listening() {
  if (server_->stopping.exchange(true)) return;
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
    // Out of the reactor first, then closed: a reactor's poll on another thread may hold a socket
    // that is still registered for a while after its close, and the port with it.
    error_code ignored;
    if (self->acceptor_.is_open()) UniqueFd released(self->acceptor_.release(ignored));
    self->port_closed_.set();
  });
  connections_.shut_down();
}

}  // namespace corvane::http_server
