// Writing HTTP/1.1 answers on a connection's socket. The head carries the answer's fields, its
// framing (content-length; chunked for a streamed body, which an HTTP/1.0 peer gets raw, the
// connection closing after it), "connection: close" when the connection ends after the answer,
// and the date. The answer to a HEAD carries the head the same GET would get (its framing too)
// and no body. Bodies: bytes and small files go behind the head in one write, larger files by
// sendfile (the head held back to go out with the file's first bytes), compressed bodies as
// pieces, each made on the blocking pool while the previous one is sent.
//
// The socket is used non-blocking: what it takes at once is written at once, and every wait for
// the peer runs between the watch's watch_send() and unwatch_send(), so that the connection can
// cut off a peer that takes nothing.
//
// Thread rules: on the socket's executor (the connection's strand), one answer at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include <array>
#include <string>

#include "http_server/http_message.h"

namespace corvane::http_server {

// What a writer asks of its connection while a send waits for the peer.
class SendWatch {
 public:
  virtual ~SendWatch() = default;
  // A send begins to wait for the peer; each call starts the time anew.
  virtual void watch_send() = 0;
  // The wait ended.
  virtual void unwatch_send() = 0;
};

class Http1Writer {
 public:
  // `blocking` is where compressed pieces are made; a reader's failure there is logged under
  // `log_target`, naming `peer`. The socket and the watch must outlive the writer.
  Http1Writer(boost::asio::ip::tcp::socket& socket, boost::asio::any_io_executor blocking, SendWatch& watch,
              std::string log_target, std::string peer);

  // Sends one answer. `http10`: the request came as HTTP/1.0. Completes with the first failed
  // send's error, eof when a file shrank under us or a compressed body failed midway (a body
  // already begun cannot be refused), end_of_stream after an answer that ends the connection
  // (`keep_alive` false, or a streamed body to an HTTP/1.0 peer), else success.
  boost::asio::awaitable<boost::beast::error_code> write(bool head_request, Response response, bool keep_alive,
                                                         bool http10);
  // Sends both buffers whole, each send with these flags (say MSG_MORE: more follows at once).
  boost::asio::awaitable<boost::beast::error_code> send_all(std::array<boost::asio::const_buffer, 2> buffers,
                                                            boost::asio::socket_base::message_flags flags = 0);

 private:
  boost::asio::awaitable<boost::beast::error_code> send_file(const FileBody& body);
  // Sends a compressed body as chunks, each made on the pool while the previous one is sent; stops
  // at the first failed send. Unless `chunked` the pieces go raw.
  boost::asio::awaitable<boost::beast::error_code> send_chunks(BodyPieces& reader, bool chunked);

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::any_io_executor blocking_;
  SendWatch& watch_;
  std::string log_target_;
  std::string peer_;
};

}  // namespace corvane::http_server
