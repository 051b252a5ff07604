// Listener and connections: HTTP/1.1 here (with request_reader, the files of this module that use
// Beast), HTTP/2 handed to H2Session when the client opens with the connection preface.
#include "http_server/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <type_traits>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http_server/accept_failures.h"
#include "http_server/connection_table.h"
#include "http_server/h2_session.h"
#include "http_server/on_pool.h"
#include "http_server/http_date.h"
#include "http_server/request_reader.h"
#include "http_server/sendfile_no_sigpipe.h"
#include "util/async/event.h"
#include "util/async/wait_or_timeout.h"
#include "util/duration.h"
#include "util/http_reason.h"
#include "util/log.h"
#include "util/text.h"

namespace corvane::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::uint64_t kInlineFileBody = 32768;  // smaller file bodies are copied behind the head
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

asio::any_io_executor shared_blocking_pool() {
  static auto* pool = new asio::thread_pool(4);  // lives as long as the process
  return pool->get_executor();
}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Appends a byte range of a file; false on a read error or when the file is shorter.
bool append_file_range(const FileBody& body, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + body.length);
  std::size_t done = 0;
  while (done < body.length) {
    ssize_t n = ::pread(body.file->fd(), out.data() + start + done, body.length - done,
                        static_cast<off_t>(body.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t next_connection_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

class Session;

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor io_ex, std::shared_ptr<const Handler> h, ServerOptions opts)
      : io(std::move(io_ex)),
        handler(std::move(h)),
        options(std::move(opts)),
        acceptor(asio::make_strand(io)),
        connections(options.connection_limit) {}

  asio::awaitable<void> accept_loop();
  void stop_listening();
  void remove(std::uint64_t id);

  asio::any_io_executor io;
  std::shared_ptr<const Handler> handler;
  ServerOptions options;
  std::string address;  // "0.0.0.0:8080", in every log line
  std::uint16_t bound_port = 0;
  tcp::acceptor acceptor;
  std::atomic<bool> stopping{false};
  async::Event all_closed;  // set once stopping and no connection is left
  async::Event port_closed;  // set once the acceptor is closed on its strand
  ConnectionTable connections;
  std::uint64_t next_id = 0;  // used by the accept loop only
  std::size_t next_io = 0;  // used by the accept loop only
};

namespace {

// One accepted connection, served on its own strand.
class Session : public TrackedConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::string peer)
      : server_(std::move(server)), handler_(server_->handler), stream_(std::move(socket)), peer_(std::move(peer)),
        send_watch_(stream_.get_executor()) {}

  asio::awaitable<void> run();
  // Graceful shutdown: an idle connection closes now; a busy one after its answer.
  void begin_shutdown() override {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      log::debug(self->server_->options.log_target, "Graceful shutdown signal received for connection from {}", self->peer_);
      if (self->h2_) {
        self->h2_->begin_shutdown();
      } else if (self->idle_) {
        self->close();
      }
    });
  }
  void force_close() override {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }
  void close_if_idle() override {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_since() == kBusy) return;
      log::debug(self->options().log_target, "Closing idle connection from {}: connection limit reached", self->peer_);
      self->close();
    });
  }

 private:
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }
  asio::awaitable<bool> opens_with_h2_preface(beast::flat_buffer& buffer, beast::error_code& ec);
  asio::awaitable<beast::error_code> serve_one(beast::flat_buffer& buffer, bool& keep_alive);
  asio::awaitable<beast::error_code> write(bool head_request, Response response, bool keep_alive);
  asio::awaitable<beast::error_code> send_all(std::array<asio::const_buffer, 2> buffers);
  asio::awaitable<beast::error_code> send_file(const FileBody& body);
  // Sends a compressed body as chunks, each made on the pool while the previous one is sent; stops
  // at the first failed send.
  // An HTTP/1.0 peer knows no chunks: it gets the raw pieces and the connection closes after them.
  asio::awaitable<beast::error_code> send_chunks(BodyPieces& reader, bool chunked);
  // While a send waits for the peer: closes the connection when the wait outlasts the send
  // timeout. Each call starts the time anew; every wait of a send calls it.
  void watch_send();
  void unwatch_send() { send_watch_.cancel(); }
  asio::awaitable<beast::error_code> refuse(int status);
  const ServerOptions& options() const { return server_->options; }

  std::shared_ptr<HttpServer::Impl> server_;
  std::shared_ptr<const Handler> handler_;  // the server's, or the one chosen for this connection
  beast::tcp_stream stream_;
  std::string peer_;
  const std::uint64_t id_ = next_connection_id();
  bool peer_http10_ = false;  // the last request came as HTTP/1.0
  bool idle_ = false;  // waiting for the first byte of a request
  // (The table's idle mark is wider: from the end of an answer until a request head is complete.)
  std::shared_ptr<H2Session> h2_;  // once the connection turned out to speak HTTP/2
  asio::steady_timer send_watch_;
};

asio::awaitable<void> Session::run() {
  beast::flat_buffer buffer;
  beast::error_code ec;
  if (options().connection_handler) {
    beast::error_code local_ec;
    const tcp::endpoint local = stream_.socket().local_endpoint(local_ec);
    const tcp::endpoint remote = stream_.socket().remote_endpoint(ec);
    if (ec || local_ec) {  // the peer is gone already
      close();
      co_return;
    }
    if (auto chosen = options().connection_handler(local, remote)) handler_ = std::move(chosen);
  }
  bool keep_alive = true;
  bool first = true;
  while (keep_alive && !server_->stopping.load()) {
    mark_idle(true);
    stream_.expires_after(options().header_timeout);
    if (buffer.size() == 0) {
      idle_ = true;
      std::size_t n = co_await stream_.async_read_some(buffer.prepare(options().head_limit),
                                                        asio::redirect_error(asio::use_awaitable, ec));
      idle_ = false;
      if (ec) break;
      buffer.commit(n);
    }
    bool h2 = false;
    if (std::exchange(first, false)) h2 = co_await opens_with_h2_preface(buffer, ec);
    if (h2) {
      stream_.expires_never();
      const auto bytes = static_cast<const char*>(buffer.data().data());
      const ServerOptions& o = options();
      auto on_busy = [weak = weak_from_this()](bool busy) {
        if (auto self = weak.lock()) self->mark_idle(!busy);
      };
      h2_ = std::make_shared<H2Session>(
          stream_.socket(), H2Session::Options{handler_, o.blocking, peer_, o.log_target, o.head_limit,
                                               o.body_limit, o.collect_bodies, o.header_timeout, o.send_timeout,
                                               id_, o.body_budget, o.max_concurrent_streams, std::move(on_busy)});
      if (server_->stopping.load()) h2_->begin_shutdown();
      co_await h2_->run(std::string(bytes, buffer.size()));
      break;
    }
    if (ec) break;
    ec = co_await serve_one(buffer, keep_alive);
    if (ec) break;
  }
  const bool clean = !ec || ec == http::error::end_of_stream || ec == asio::error::eof ||
                     ec == asio::error::operation_aborted || ec == beast::error::timeout ||
                     ec == asio::error::bad_descriptor;
  if (!clean) log::debug(options().log_target, "Connection error from {}: {}", peer_, ec.message());
  close();
}

// Reads on (under the head timeout) while the bytes could still become the HTTP/2 preface.
asio::awaitable<bool> Session::opens_with_h2_preface(beast::flat_buffer& buffer, beast::error_code& ec) {
  for (;;) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t n = std::min(got.size(), kH2Preface.size());
    if (got.substr(0, n) != kH2Preface.substr(0, n)) co_return false;
    if (n == kH2Preface.size()) co_return true;
    idle_ = true;
    std::size_t more = co_await stream_.async_read_some(buffer.prepare(kH2Preface.size() - n),
                                                         asio::redirect_error(asio::use_awaitable, ec));
    idle_ = false;
    if (ec) co_return false;
    buffer.commit(more);
  }
}

asio::awaitable<beast::error_code> Session::serve_one(beast::flat_buffer& buffer, bool& keep_alive) {
  beast::error_code ec;
  switch (co_await read_head(stream_, buffer, options().head_limit, ec)) {
    case HeadRead::complete:
      break;
    case HeadRead::too_long:
      co_await refuse(431);
      co_return http::error::header_limit;
    case HeadRead::malformed:
      co_await refuse(400);
      co_return http::error::bad_line_ending;
    case HeadRead::failed:
      co_return ec;
  }
  mark_idle(false);
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options().head_limit));
  parser.body_limit(options().body_limit);
  co_await http::async_read_header(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit) {
    co_await refuse(431);
    co_return http::error::header_limit;
  }
  bool oversized = ec == http::error::body_limit;  // a content-length over the limit
  if (ec && !oversized) {
    if (malformed(ec)) co_await refuse(400);
    co_return ec;
  }

  auto& message = parser.get();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.add(field.name_string(), std::string(field.value()));
  request.connection = id_;
  peer_http10_ = message.version() < 11;

  std::unique_ptr<ByteBudget::Lease> lease;
  if (!oversized && !parser.is_done()) {
    // A client that waits for 100 (Continue) gets it only for a body that will be read.
    const bool expects_continue = !peer_http10_ && iequals_ascii(message[http::field::expect], "100-continue");
    if (expects_continue) {
      if (auto refused = handler_->refuse_before_body(request)) {
        co_return co_await write(message.method_string() == "HEAD", std::move(*refused), false);
      }
    }
    // The body's bytes are taken from the budget as the body is kept: the announced length at once
    // (the body reader reserves that much), a chunked body as it grows.
    if (options().body_budget) {
      lease = options().body_budget->take(id_, parser.content_length().value_or(0));
      if (!lease) {
        co_await refuse(503);
        co_return http::error::body_limit;
      }
    }
    if (expects_continue) {
      ec = co_await send_all({asio::buffer(kContinue), asio::const_buffer()});
      if (ec) co_return ec;
    }
    ec = co_await read_body(stream_, buffer, parser,
                            [&lease](std::size_t size) { return !lease || lease->grow_to(size); });
    if (ec == asio::error::no_buffer_space) {
      co_await refuse(503);
      co_return http::error::body_limit;
    }
    oversized = ec == http::error::body_limit;
    if (ec && !oversized) {
      if (malformed(ec)) co_await refuse(400);
      co_return ec;
    }
  }
  if (oversized && !options().pass_oversized_bodies) {
    co_await refuse(413);
    co_return http::error::body_limit;
  }
  stream_.expires_never();

  if (oversized) {
    request.body_too_large = true;
  } else {
    request.body = std::move(message.body());
    request.body_lease = std::move(lease);
  }
  keep_alive = message.keep_alive() && !oversized;  // the rest of an oversized body is never read

  Response response;
  bool failed = false;
  try {
    response = co_await handler_->serve(std::move(request));
  } catch (...) {
    failed = true;  // the handler broke its contract: end the connection without an answer
  }
  if (failed) co_return asio::error::connection_aborted;
  keep_alive = keep_alive && !server_->stopping.load();
  co_return co_await write(message.method_string() == "HEAD", std::move(response), keep_alive);
}

asio::awaitable<beast::error_code> Session::refuse(int status) {
  Response response = text_response(status, "");
  handler_->finish_refusal(response);
  co_return co_await write(false, std::move(response), false);
}

// The answer to a HEAD carries the head the same GET would get (its framing too) and no body.
asio::awaitable<beast::error_code> Session::write(bool head_request, Response response, bool keep_alive) {
  const bool with_body = !head_request && response.status != 304;
  const auto* file = with_body ? std::get_if<FileBody>(&response.body) : nullptr;
  const bool copy_file = file != nullptr && file->length <= kInlineFileBody;
  std::string head;
  head.reserve(512 + (copy_file ? file->length : 0));
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += http_reason_phrase(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers.entries()) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  const bool streamed = response.streamed() && response.status != 304;
  auto* compressed = with_body ? std::get_if<StreamedBody>(&response.body) : nullptr;
  const bool chunked = streamed && !peer_http10_;
  if (streamed && !chunked) keep_alive = false;
  if (chunked) {
    head += "transfer-encoding: chunked\r\n";
  } else if (response.status != 304 && response.status >= 200 && response.status != 204) {
    head += "content-length: ";
    head += std::to_string(response.body_size());
    head += "\r\n";
  }
  if (!keep_alive) head += "connection: close\r\n";
  head += "date: ";
  head += current_http_date();
  head += "\r\n\r\n";

  beast::error_code ec;
  if (!with_body) {
    ec = co_await send_all({asio::buffer(head), asio::const_buffer()});
  } else if (compressed != nullptr) {
    ec = co_await send_all({asio::buffer(head), asio::const_buffer()});
    if (!ec) ec = co_await send_chunks(*compressed->reader, chunked);
  } else if (file == nullptr || copy_file) {
    if (copy_file && !append_file_range(*file, head)) co_return asio::error::eof;  // the file shrank under us
    asio::const_buffer body;
    if (const auto* text = with_body ? response.bytes() : nullptr) body = asio::buffer(*text);
    ec = co_await send_all({asio::buffer(head), body});
  } else {
    const int fd = stream_.socket().native_handle();
    int on = 1, off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    ec = co_await send_all({asio::buffer(head), asio::const_buffer()});
    if (!ec) ec = co_await send_file(*file);
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
  if (!ec && !keep_alive) co_return http::error::end_of_stream;
  co_return ec;
}

void Session::watch_send() {
  send_watch_.expires_after(options().send_timeout);
  send_watch_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    log::debug(self->options().log_target, "Closing connection from {}: no send progress for {}", self->peer_,
               format_duration_short(self->options().send_timeout));
    self->close();
  });
}

// Writes what the socket takes at once; waits (under the send watch) only for the rest.
asio::awaitable<beast::error_code> Session::send_all(std::array<asio::const_buffer, 2> buffers) {
  auto& socket = stream_.socket();
  beast::error_code ec;
  socket.non_blocking(true, ec);
  if (ec) co_return ec;
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
  while (beast::buffer_bytes(rest) > 0) {
    std::size_t n = socket.write_some(rest, ec);
    if (ec == asio::error::would_block) {
      watch_send();
      co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
      unwatch_send();
      if (ec) break;
      continue;
    }
    if (ec) break;
    rest.consume(n);
  }
  co_return ec;
}

asio::awaitable<beast::error_code> Session::send_file(const FileBody& body) {
  auto& socket = stream_.socket();
  beast::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return ec;
  off_t offset = static_cast<off_t>(body.offset);
  std::uint64_t remaining = body.length;
  while (remaining > 0) {
    ssize_t n = sendfile_no_sigpipe(socket.native_handle(), body.file->fd(), &offset,
                                    std::min<std::uint64_t>(remaining, 1 << 20));
    if (n > 0) {
      remaining -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) co_return asio::error::eof;  // the file shrank under us
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return beast::error_code(errno, beast::system_category());
    watch_send();
    co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    unwatch_send();
    if (ec) co_return ec;
  }
  co_return ec;
}

asio::awaitable<beast::error_code> Session::send_chunks(BodyPieces& reader, bool chunked) {
  constexpr std::string_view kEnd = "0\r\n\r\n";
  for (;;) {
    auto piece = co_await on_pool(options().blocking, [&reader] { return reader.next(); });
    if (!piece) co_return asio::error::eof;  // a body already begun cannot be refused: close
    if (!chunked) {
      beast::error_code ec;
      if (!piece->empty()) ec = co_await send_all({asio::buffer(*piece), asio::const_buffer()});
      if (ec || piece->empty() || reader.finished()) co_return ec;
      continue;
    }
    if (piece->empty()) co_return co_await send_all({asio::buffer(kEnd), asio::const_buffer()});
    const std::string size = fmt::format("{:x}\r\n", piece->size());
    *piece += "\r\n";
    if (reader.finished()) *piece += kEnd;
    beast::error_code ec = co_await send_all({asio::buffer(size), asio::buffer(*piece)});
    if (ec || reader.finished()) co_return ec;
  }
}

}  // namespace

void HttpServer::Impl::remove(std::uint64_t id) {
  if (connections.remove(id) && stopping.load()) all_closed.set();
}

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  auto self = shared_from_this();
  AcceptFailures failures(options.log_target, address);
  for (;;) {
    beast::error_code ec;
    const auto& pool = options.connection_io;
    auto home = pool.empty() ? io : pool[next_io++ % pool.size()];
    tcp::socket socket =
        co_await acceptor.async_accept(asio::make_strand(home), asio::redirect_error(asio::use_awaitable, ec));
    if (stopping.load() || ec == asio::error::operation_aborted) break;
    if (ec) {
      failures.failed(ec);
      if (AcceptFailures::out_of_descriptors(ec) && !failures.shed_one(acceptor)) {
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    failures.accepted();
    set_cloexec(socket.native_handle());
    socket.set_option(tcp::no_delay(true), ec);
    auto endpoint = socket.remote_endpoint(ec);
    std::string peer = ec ? std::string("unknown") : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    log::debug(options.log_target, "Accepted connection from {} on {} {}", peer, options.name, address);
    auto executor = socket.get_executor();
    auto session = std::make_shared<Session>(self, std::move(socket), std::move(peer));
    const std::uint64_t id = next_id++;
    session->mark_idle(true);
    if (!connections.admit(id, session)) {
      log::debug(options.log_target, "Refusing connection on {} {}: {} connections are busy", options.name, address,
                 options.connection_limit);
      session->force_close();
      continue;
    }
    if (stopping.load()) session->begin_shutdown();
    asio::co_spawn(executor, [session, self, id]() -> asio::awaitable<void> {
      co_await session->run();
      self->remove(id);
    }, asio::detached);
  }
}

void HttpServer::Impl::stop_listening() {
  if (stopping.exchange(true)) return;
  asio::dispatch(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
    self->port_closed.set();
  });
  for (auto& s : connections.alive()) s->begin_shutdown();
  if (connections.empty()) all_closed.set();
}

std::expected<std::shared_ptr<HttpServer>, boost::system::error_code> HttpServer::listen(
    asio::any_io_executor io, const tcp::endpoint& endpoint, std::shared_ptr<const Handler> handler,
    ServerOptions options) {
  if (!options.blocking) options.blocking = shared_blocking_pool();
  auto impl = std::make_shared<Impl>(std::move(io), std::move(handler), std::move(options));
  beast::error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) set_cloexec(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  auto bound = impl->acceptor.local_endpoint(ec);
  const auto& shown = ec ? endpoint : bound;
  impl->bound_port = shown.port();
  impl->address = shown.address().is_v6() ? "[" + shown.address().to_string() + "]:" + std::to_string(shown.port())
                                          : shown.address().to_string() + ":" + std::to_string(shown.port());
  asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() { impl_->stop_listening(); }

void HttpServer::stop_listening() { impl_->stop_listening(); }

std::uint16_t HttpServer::port() const { return impl_->bound_port; }

std::size_t HttpServer::connection_count() const { return impl_->connections.alive().size(); }

namespace {

// True when `closed` is set within `limit`.
asio::awaitable<bool> wait_for(async::Event closed, std::chrono::milliseconds limit) {
  co_return co_await async::wait_or_timeout(closed.wait(), limit);
}

}  // namespace

asio::awaitable<void> HttpServer::shutdown(std::chrono::milliseconds grace) {
  impl_->stop_listening();
  // The close runs on the acceptor's strand: the port is free once shutdown completes, so that a
  // new server may bind it at once.
  co_await impl_->port_closed.wait();
  if (co_await wait_for(impl_->all_closed, grace)) co_return;
  for (auto& s : impl_->connections.alive()) s->force_close();
  co_await wait_for(impl_->all_closed, std::chrono::seconds(1));
}

}  // namespace corvane::http_server
