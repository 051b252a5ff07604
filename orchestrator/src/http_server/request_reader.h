// Reading an HTTP/1.1 request off a connection within its bounds: the head whole (a head that
// does not end within the limit, or that holds a bare line feed, is told apart at once), then the
// body through the parser, with the bounds of chunked framing (chunked_limits.h).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <functional>

namespace corvane::http_server {

enum class HeadRead {
  complete,   // the buffer holds the end of a request head
  too_long,   // the head does not end within its first `limit` bytes
  malformed,  // a line feed without its carriage return: such a head would never end
  failed,     // a read error, in `ec`
};

// Reads on until the buffer holds a whole request head (the connection's time limit ends a wait
// by closing the socket). The parser's own limit counts the request line and the fields apart;
// this one counts them whole.
boost::asio::awaitable<HeadRead> read_head(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                           std::size_t limit, boost::beast::error_code& ec);

// Reads the rest of the body whose head `parser` has. `may_keep`, when set, is asked after each
// piece whether a body of that many bytes may be kept; a no ends the read with no_buffer_space.
// Fails with the parser's errors (body_limit for a body over its limit), bad_chunk when a chunk line or the trailers
// pass their bounds, bad_chunk_extension when the extensions of all chunks do, partial_message when the peer ends the
// connection first, or the read's own error.
boost::asio::awaitable<boost::beast::error_code> read_body(
    boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::string_body>& parser,
    const std::function<bool(std::size_t)>& may_keep = {});

// True for a parser's error that means a request that is not well-formed HTTP (answered 400),
// as opposed to a connection that ended.
bool malformed(const boost::beast::error_code& ec);

}  // namespace corvane::http_server
