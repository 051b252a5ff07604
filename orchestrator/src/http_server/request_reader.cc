/*
 * Reads a request in two steps that share one flat_buffer. read_head fills the buffer until the
 * head's closing blank line is in it and consumes nothing; read_body then feeds those same bytes
 * to the parser and reads more whenever it runs dry. Socket errors come back as codes, which
 * malformed sorts into bad HTTP and the rest.
 */
#include "http_server/request_reader.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include <string_view>

#include "http_server/chunked_limits.h"

namespace corvane::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t kBodyRead = 65536;  // most bytes of a request body read at once

}  // namespace

asio::awaitable<HeadRead> read_head(asio::ip::tcp::socket& socket, beast::flat_buffer& buffer, std::size_t limit,
                                    beast::error_code& ec) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  std::size_t searched = 0;
  for (;;) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), std::min(buffer.size(), limit));
    const std::size_t end = got.find(kEnd, searched);
    // Bytes after the blank line may belong to the body, so they are left out of the line feed
    // check.
    const std::string_view head = got.substr(0, end);
    for (std::size_t lf = head.find('\n', searched); lf != std::string_view::npos; lf = head.find('\n', lf + 1)) {
      if (lf == 0 || head[lf - 1] != '\r') co_return HeadRead::malformed;
    }
    if (end != std::string_view::npos) co_return HeadRead::complete;
    // Without this return a full buffer would ask for a read of 0 bytes, which completes at once,
    // and the loop would spin.
    if (got.size() >= limit) co_return HeadRead::too_long;
    // The last three bytes are searched again, since the blank line may be split between reads:
    // with 100 bytes held, the next search starts at 97.
    searched = got.size() < kEnd.size() ? 0 : got.size() - (kEnd.size() - 1);
    std::size_t n = co_await socket.async_read_some(buffer.prepare(limit - got.size()),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return HeadRead::failed;
    buffer.commit(n);
  }
}

asio::awaitable<beast::error_code> read_body(asio::ip::tcp::socket& socket, beast::flat_buffer& buffer,
                                             http::request_parser<http::string_body>& parser,
                                             const std::function<bool(std::size_t)>& may_keep) {
  std::size_t extensions = 0;
  auto count_extensions = [&extensions](std::uint64_t, beast::string_view ext, beast::error_code& ec) {
    extensions += ext.size();
    if (extensions > kChunkExtensionsLimit) ec = http::error::bad_chunk_extension;
  };
  // The parser keeps a reference to the callback, hence a named local that lives through the loop
  // below.
  parser.on_chunk_header(count_extensions);
  parser.eager(true);
  // Beast's own read loop would buffer a chunk line that never ends: the bytes are read here, and
  // what the parser leaves unparsed is measured after each read.
  beast::error_code ec;
  for (;;) {
    // The read of the head may have brought body bytes along, so these are parsed before the
    // socket is asked for more.
    while (buffer.size() > 0 && !parser.is_done()) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) co_return ec;
      if (may_keep && !may_keep(parser.get().body().size())) co_return asio::error::no_buffer_space;
      // No error and no progress: another put would see the same bytes, so more are read first.
      if (used == 0) break;
    }
    if (parser.is_done()) co_return ec;
    const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (parser.chunked() && chunk_framing_too_long(pending)) co_return http::error::bad_chunk;
    const std::size_t n =
        co_await socket.async_read_some(buffer.prepare(kBodyRead), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return http::error::partial_message;
    if (ec) co_return ec;
    buffer.commit(n);
  }
}

bool malformed(const beast::error_code& ec) {
  // All of Beast's HTTP errors share one category, so any of them serves to name it. Socket errors
  // and no_buffer_space belong to others and give false; body_limit gives true.
  return ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace corvane::http_server
