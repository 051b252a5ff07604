/*
 * Turns one Response into a head string plus a body and sends both on a non-blocking socket.
 * write() settles the framing first, then takes one of four ways out: the head alone, streamed
 * pieces, head and bytes in one gathered send, or a held-back head followed by sendfile. Both send
 * loops try the socket first and suspend only when it is full. The first error ends the answer,
 * and the code returned tells the caller whether the connection can go on.
 */
#include "http_server/http1_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http_server/http_date.h"
#include "http_server/server_failure.h"
#include "http_server/sendfile_no_sigpipe.h"
#include "util/async/runtime.h"
#include "util/http_reason.h"

namespace corvane::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::uint64_t kInlineFileBody = 32768;  // smaller file bodies are copied behind the head

// Appends a byte range of a file; false on a read error or when the file is shorter.
bool append_file_range(const FileBody& body, std::string& out) {
  // Grows out once and reads straight into the new tail: behind a 200-byte head, a 1000-byte range
  // whose first read gives 600 continues at byte 800 for the other 400. After a false return the
  // tail is only partly filled.
  const std::size_t start = out.size();
  out.resize(start + body.length);
  std::size_t done = 0;
  while (done < body.length) {
    ssize_t n =
        ::pread(body.file->fd(), out.data() + start + done, body.length - done, static_cast<off_t>(body.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Http1Writer::Http1Writer(tcp::socket& socket, asio::any_io_executor blocking, SendWatch& watch, std::string log_target,
                         std::string peer)
    : socket_(socket),
      blocking_(std::move(blocking)),
      watch_(watch),
      log_target_(std::move(log_target)),
      peer_(std::move(peer)) {}

asio::awaitable<beast::error_code> Http1Writer::write(bool head_request, Response response, bool keep_alive,
                                                      bool http10) {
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
  // Asks about the framing, not about sending: a HEAD still announces the chunked coding that the
  // GET would use, although with_body is false.
  const bool streamed = response.streamed() && response.status != 304;
  auto* compressed = with_body ? std::get_if<StreamedBody>(&response.body) : nullptr;
  const bool chunked = streamed && !http10;
  // Must come before the connection field is written; the return value at the end reads it too.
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
    // The append may move the string's storage, so the file's bytes have to be in head before a
    // buffer is taken from it.
    if (copy_file && !append_file_range(*file, head)) co_return asio::error::eof;  // the file shrank under us
    asio::const_buffer body;
    if (const auto* text = with_body ? response.bytes() : nullptr) body = asio::buffer(*text);
    ec = co_await send_all({asio::buffer(head), body});
  } else {
    // MSG_MORE holds the head back for the file's first bytes (the last piece of a sendfile goes
    // out at once): the socket options of a cork would cost two calls more.
    ec = co_await send_all({asio::buffer(head), asio::const_buffer()}, MSG_MORE);
    if (!ec) ec = co_await send_file(*file);
  }
  if (!ec && !keep_alive) co_return http::error::end_of_stream;
  co_return ec;
}

// Writes what the socket takes at once; waits (under the send watch) only for the rest.
asio::awaitable<beast::error_code> Http1Writer::send_all(std::array<asio::const_buffer, 2> buffers,
                                                         asio::socket_base::message_flags flags) {
  beast::error_code ec;
  if (!socket_.non_blocking()) socket_.non_blocking(true, ec);  // each change is a system call
  if (ec) co_return ec;
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
  while (beast::buffer_bytes(rest) > 0) {
    std::size_t n = socket_.send(rest, flags, ec);
    if (ec == asio::error::would_block) {
      // The watch is released before the error is looked at, so a failed wait leaves no watch
      // behind. A successful wait clears ec, and the same rest is tried again.
      watch_.watch_send();
      co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
      watch_.unwatch_send();
      if (ec) break;
      continue;
    }
    if (ec) break;
    // Drops what went out, across both buffers: with a 300-byte head and a 1000-byte body, a send
    // of 500 leaves the body's last 800.
    rest.consume(n);
  }
  co_return ec;
}

asio::awaitable<beast::error_code> Http1Writer::send_file(const FileBody& body) {
  beast::error_code ec;
  // sendfile works on the raw descriptor, so the descriptor itself has to be non-blocking;
  // otherwise a full socket would stop the strand's thread instead of giving EAGAIN.
  if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);
  if (ec) co_return ec;
  off_t offset = static_cast<off_t>(body.offset);
  std::uint64_t remaining = body.length;
  while (remaining > 0) {
    // The loop counts on the call to advance offset and keeps only remaining itself. 3000000 bytes
    // go as 1048576, 1048576 and 902848 if the socket takes each request whole.
    ssize_t n = sendfile_no_sigpipe(socket_.native_handle(), body.file->fd(), &offset,
                                    std::min<std::uint64_t>(remaining, 1 << 20));
    if (n > 0) {
      remaining -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) co_return asio::error::eof;  // the file shrank under us
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return beast::error_code(errno, beast::system_category());
    watch_.watch_send();
    co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    watch_.unwatch_send();
    if (ec) co_return ec;
  }
  co_return ec;
}

asio::awaitable<beast::error_code> Http1Writer::send_chunks(BodyPieces& reader, bool chunked) {
  constexpr std::string_view kEnd = "0\r\n\r\n";
  for (;;) {
    // (lambda and awaitable kept in locals: g++ 12 mishandles such temporaries in a co_await)
    auto make = [&reader, this] { return next_piece(reader, log_target_, peer_); };
    auto making = async::run_blocking(blocking_, std::move(make));
    auto piece = co_await std::move(making);
    if (!piece) co_return asio::error::eof;  // a body already begun cannot be refused: close
    if (!chunked) {
      beast::error_code ec;
      if (!piece->empty()) ec = co_await send_all({asio::buffer(*piece), asio::const_buffer()});
      if (ec || piece->empty() || reader.finished()) co_return ec;
      continue;
    }
    // A chunk of size zero ends the body, so an empty piece is sent as the end mark only.
    if (piece->empty()) co_return co_await send_all({asio::buffer(kEnd), asio::const_buffer()});
    // The size counts the data alone, so it is formatted before the line end is added: 4096 bytes
    // give "1000", 26 give "1a".
    const std::string size = fmt::format("{:x}\r\n", piece->size());
    *piece += "\r\n";
    if (reader.finished()) *piece += kEnd;
    beast::error_code ec = co_await send_all({asio::buffer(size), asio::buffer(*piece)});
    if (ec || reader.finished()) co_return ec;
  }
}

}  // namespace corvane::http_server
