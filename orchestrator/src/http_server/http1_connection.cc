#include "http_server/http1_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http_server/request_reader.h"
#include "http_server/server_failure.h"
#include "util/duration.h"
#include "util/log.h"
#include "util/text.h"

namespace corvane::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// What a refused request's client may still send, and for how long, read and dropped before the close.
constexpr std::uint64_t kDrainLimit = std::uint64_t{16} << 20;
constexpr std::chrono::seconds kDrainTime{5};

std::uint64_t next_connection_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace

Http1Connection::Http1Connection(std::shared_ptr<ServerContext> server, tcp::socket socket, std::string peer,
                                 bool probes_only)
    : server_(std::move(server)),
      handler_(server_->handler),
      socket_(std::move(socket)),
      peer_(std::move(peer)),
      id_(next_connection_id()),
      probes_only_(probes_only),
      head_deadline_(socket_.get_executor()),
      send_deadline_(socket_.get_executor()),
      writer_(socket_, server_->options.blocking, *this, server_->options.log_target, peer_) {}

void Http1Connection::begin_shutdown() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    log::debug(self->server_->options.log_target, "Graceful shutdown signal received for connection from {}",
               self->peer_);
    if (self->h2_) {
      self->h2_->begin_shutdown();
    } else if (self->idle_) {
      self->close();
    }
  });
}

void Http1Connection::force_close() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void Http1Connection::close_if_idle() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->idle_since() == kBusy) return;
    log::debug(self->options().log_target, "Closing idle connection from {}: connection limit reached", self->peer_);
    self->close();
  });
}

void Http1Connection::close() {
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<void> Http1Connection::run() {
  head_deadline_.on_expiry(weak_from_this(), [this] { close(); });
  send_deadline_.on_expiry(weak_from_this(), [this] {
    log::debug(options().log_target, "Closing connection from {}: no send progress for {}", peer_,
               format_duration_short(options().send_timeout));
    close();
  });
  beast::flat_buffer buffer;
  beast::error_code ec;
  bool keep_alive = true;
  bool first = true;
  bool fresh = true;
  while (keep_alive && !server_->stopping.load()) {
    mark_idle(true);
    head_deadline_.set(options().header_timeout);
    if (buffer.size() == 0 && std::exchange(fresh, false)) read_waiting(buffer);
    if (buffer.size() == 0) {
      idle_ = true;
      std::size_t n = co_await socket_.async_read_some(buffer.prepare(options().head_limit),
                                                       asio::redirect_error(asio::use_awaitable, ec));
      idle_ = false;
      if (ec) break;
      buffer.commit(n);
    }
    bool h2 = false;
    if (std::exchange(first, false)) {
      if (!choose_handler()) break;  // the peer is gone already
      h2 = co_await opens_with_h2_preface(buffer, ec);
    }
    if (h2 && probes_only_) break;  // the reserve serves single HTTP/1.1 probes
    if (h2) {
      head_deadline_.clear();
      const auto bytes = static_cast<const char*>(buffer.data().data());
      const ServerOptions& o = options();
      auto on_busy = [weak = weak_from_this()](bool busy) {
        if (auto self = weak.lock()) self->mark_idle(!busy);
      };
      h2_ = std::make_shared<H2Session>(
          socket_, H2Session::Options{handler_, o.blocking, peer_, o.log_target, o.head_limit, o.body_limit,
                                      o.collect_bodies, o.header_timeout, o.send_timeout, id_, o.body_budget,
                                      o.max_concurrent_streams, std::move(on_busy)});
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
  if (unread_ && socket_.is_open()) co_await drain();
  close();
  head_deadline_.cancel();
  send_deadline_.cancel();
}

asio::awaitable<void> Http1Connection::drain() {
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);  // the answer is whole: its client sees it end
  if (ec) co_return;
  mark_idle(true);                 // it may make room for a new connection
  head_deadline_.set(kDrainTime);  // closes the socket, which ends the read
  std::array<char, 16384> dropped;
  for (std::uint64_t read = 0; read < kDrainLimit;) {
    read += co_await socket_.async_read_some(asio::buffer(dropped), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

bool Http1Connection::choose_handler() {
  if (!options().connection_handler) return true;
  beast::error_code local_ec;
  beast::error_code remote_ec;
  const tcp::endpoint local = socket_.local_endpoint(local_ec);
  const tcp::endpoint remote = socket_.remote_endpoint(remote_ec);
  if (local_ec || remote_ec) return false;
  if (auto chosen = options().connection_handler(local, remote)) handler_ = std::move(chosen);
  return true;
}

void Http1Connection::read_waiting(beast::flat_buffer& buffer) {
  const auto space = buffer.prepare(options().head_limit);
  const ssize_t n = ::recv(socket_.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
  if (n > 0) buffer.commit(static_cast<std::size_t>(n));
}

// Reads on (under the head timeout) while the bytes could still become the HTTP/2 preface.
asio::awaitable<bool> Http1Connection::opens_with_h2_preface(beast::flat_buffer& buffer, beast::error_code& ec) {
  for (;;) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t n = std::min(got.size(), kH2Preface.size());
    if (got.substr(0, n) != kH2Preface.substr(0, n)) co_return false;
    if (n == kH2Preface.size()) co_return true;
    idle_ = true;
    std::size_t more = co_await socket_.async_read_some(buffer.prepare(kH2Preface.size() - n),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    idle_ = false;
    if (ec) co_return false;
    buffer.commit(more);
  }
}

asio::awaitable<beast::error_code> Http1Connection::serve_one(beast::flat_buffer& buffer, bool& keep_alive) {
  beast::error_code ec;
  switch (co_await read_head(socket_, buffer, options().head_limit, ec)) {
    case HeadRead::complete: break;
    case HeadRead::too_long: co_await refuse(431); co_return http::error::header_limit;
    case HeadRead::malformed: co_await refuse(400); co_return http::error::bad_line_ending;
    case HeadRead::failed: co_return ec;
  }
  mark_idle(false);
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options().head_limit));
  parser.body_limit(options().body_limit);
  // The head is in the buffer whole: it is parsed here, without a read. (Only a head that the parser
  // takes to go on past the end found above, if any, needs the read.)
  buffer.consume(parser.put(buffer.data(), ec));
  if (ec == http::error::need_more) {
    ec = {};
    co_await http::async_read_header(socket_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  }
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
  if (probes_only_ && !is_probe(request)) {
    co_await refuse(503, std::string(kPastCapRefusal));
    co_return http::error::end_of_stream;
  }

  std::unique_ptr<ByteBudget::Lease> lease;
  if (!oversized && !parser.is_done()) {
    // A client that waits for 100 (Continue) gets it only for a body that will be read.
    const bool expects_continue = !peer_http10_ && iequals_ascii(message[http::field::expect], "100-continue");
    if (expects_continue) {
      if (auto refused = handler_->refuse_before_body(request)) {
        head_deadline_.clear();
        unread_ = true;
        co_return co_await writer_.write(message.method_string() == "HEAD", std::move(*refused), false, peer_http10_);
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
      ec = co_await writer_.send_all({asio::buffer(kContinue), asio::const_buffer()});
      if (ec) co_return ec;
    }
    ec = co_await read_body(socket_, buffer, parser,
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
  head_deadline_.clear();

  if (oversized) {
    request.body_too_large = true;
    unread_ = true;
  } else {
    request.body = std::move(message.body());
    request.body_lease = std::move(lease);
  }
  // The rest of an oversized body is never read; a connection past the cap serves one probe.
  keep_alive = message.keep_alive() && !oversized && !probes_only_;

  Response response;
  std::exception_ptr failure;
  const std::string method = request.method;
  const std::string path(request.path());
  try {
    response = co_await handler_->serve(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The handler broke its contract: this request gets a 500, and the connection ends after it.
    response = failed_request(*handler_, options().log_target, method, path, peer_, failure);
    keep_alive = false;
  }
  keep_alive = keep_alive && !server_->stopping.load();
  co_return co_await writer_.write(message.method_string() == "HEAD", std::move(response), keep_alive, peer_http10_);
}

bool Http1Connection::is_probe(const Request& head) const {
  if (head.method != "GET" && head.method != "HEAD") return false;
  const auto& paths = options().probe_paths;
  return std::find(paths.begin(), paths.end(), head.path()) != paths.end();
}

asio::awaitable<beast::error_code> Http1Connection::refuse(int status, std::string text) {
  head_deadline_.clear();  // the refusal's send is bounded by the send time-out alone
  unread_ = true;          // what the request still holds may be on its way
  Response response = text_response(status, std::move(text), "text/plain; charset=utf-8");
  handler_->finish_refusal(response);
  co_return co_await writer_.write(false, std::move(response), false, peer_http10_);
}

void Http1Connection::watch_send() {
  mark_idle(true);
  send_deadline_.set(options().send_timeout);
}

void Http1Connection::unwatch_send() {
  send_deadline_.clear();
  mark_idle(false);
}

}  // namespace corvane::http_server
