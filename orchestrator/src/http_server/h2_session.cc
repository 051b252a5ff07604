#include "http_server/h2_session.h"

#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "http_server/http_date.h"
#include "http_server/server_failure.h"
#include "util/log.h"

namespace corvane::http_server {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kWriteBatch = 1 << 16;  // bytes gathered for one socket write

std::string_view as_view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

nghttp2_nv make_nv(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

bool has_body(int status) { return status >= 200 && status != 204 && status != 304; }

// True when the SETTINGS, applied in order to send windows that started from `initial`, take one
// of them past the largest window there is (2^31-1).
bool overflows_a_window(std::vector<std::int64_t> windows, std::int64_t initial, const nghttp2_settings& settings) {
  constexpr std::int64_t kMaxWindow = (std::int64_t{1} << 31) - 1;
  for (std::size_t i = 0; i < settings.niv; ++i) {
    if (settings.iv[i].settings_id != NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE) continue;
    const std::int64_t delta = std::int64_t{settings.iv[i].value} - initial;
    initial = settings.iv[i].value;
    for (auto& window : windows) {
      window += delta;
      if (window > kMaxWindow) return true;
    }
  }
  return false;
}

}  // namespace

// The library's callbacks; `user_data` is the H2Session.
struct H2Session::Callbacks {
  static H2Session& self(void* user_data) { return *static_cast<H2Session*>(user_data); }

  static Stream* request_stream(H2Session& s, const nghttp2_frame* frame) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return nullptr;
    auto it = s.streams_.find(frame->hd.stream_id);
    return it == s.streams_.end() ? nullptr : it->second.get();
  }

  // A HEADERS frame that would open a stream below one the client already opened is a connection
  // error (the library ignores it, in case it is a trailer that crossed a reset). A stream still
  // open may get trailers; any other lower id ends the connection with PROTOCOL_ERROR.
  static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user_data) {
    H2Session& s = self(user_data);
    if (hd->type == NGHTTP2_SETTINGS && (hd->flags & NGHTTP2_FLAG_ACK) == 0) s.note_send_windows();
    if (hd->type != NGHTTP2_HEADERS || hd->stream_id <= 0) return 0;
    if (hd->stream_id > s.highest_stream_) {
      s.highest_stream_ = hd->stream_id;
      return 0;
    }
    nghttp2_stream* stream = nghttp2_session_find_stream(session, hd->stream_id);
    const bool open = stream != nullptr && nghttp2_stream_get_state(stream) != NGHTTP2_STREAM_STATE_CLOSED;
    if (!open) nghttp2_session_terminate_session(session, NGHTTP2_PROTOCOL_ERROR);
    return 0;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user_data).streams_.emplace(frame->hd.stream_id, std::make_unique<Stream>());
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
    Stream* stream = request_stream(self(user_data), frame);
    if (stream == nullptr) return 0;  // trailers are dropped
    H2Session& s = self(user_data);
    stream->head_bytes += namelen + valuelen;
    if (stream->head_bytes > s.options_.head_limit) return 0;  // answered with 431
    const std::string_view n = as_view(name, namelen);
    std::string v(as_view(value, valuelen));
    if (n == ":method") {
      stream->request.method = std::move(v);
    } else if (n == ":path") {
      stream->request.target = std::move(v);
    } else if (n == ":authority") {
      if (!stream->request.headers.contains("host")) stream->request.headers.add("host", std::move(v));
    } else if (!n.starts_with(':')) {
      stream->request.headers.add(n, std::move(v));
    }
    return 0;
  }

  // A SETTINGS_INITIAL_WINDOW_SIZE that takes an open stream's send window past 2^31-1 is a
  // connection error. The library resets the stream alone; the windows noted when the frame began
  // tell whether that happened, and the connection then ends with FLOW_CONTROL_ERROR.
  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    H2Session& s = self(user_data);
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0 &&
        overflows_a_window(std::move(s.windows_before_settings_), s.initial_before_settings_, frame->settings)) {
      nghttp2_session_terminate_session(session, NGHTTP2_FLOW_CONTROL_ERROR);
      return 0;
    }
    const bool request_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                             (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (request_end) s.dispatch(frame->hd.stream_id);
    return 0;
  }

  // Keeps a request body up to the body limit (when bodies are collected); drops the rest.
  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t len, void* user_data) {
    H2Session& s = self(user_data);
    if (!s.options_.collect_bodies) return 0;
    auto it = s.streams_.find(stream_id);
    if (it == s.streams_.end() || it->second->dispatched) return 0;
    Stream& stream = *it->second;
    Request& request = stream.request;
    if (request.body_too_large || stream.over_budget) return 0;
    const bool too_large = request.body.size() + len > s.options_.body_limit;
    if (!too_large && s.options_.body_budget) {
      if (!stream.body_lease) stream.body_lease = s.options_.body_budget->take(s.options_.connection, 0);
      stream.over_budget = !stream.body_lease || !stream.body_lease->grow_to(request.body.size() + len);
    }
    if (too_large || stream.over_budget) {
      request.body_too_large = too_large;
      request.body.clear();
      request.body.shrink_to_fit();
      stream.body_lease.reset();
      return 0;
    }
    request.body.append(as_view(data, len));
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    H2Session& s = self(user_data);
    auto it = s.streams_.find(stream_id);
    if (it == s.streams_.end()) return 0;
    const bool dispatched = it->second->dispatched;
    s.streams_.erase(it);
    if (dispatched) s.set_busy(s.busy_ - 1);
    return 0;
  }

  // Copies the next piece of a response body into the library's frame buffer.
  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source* source, void* user_data) {
    Stream& stream = *static_cast<Stream*>(source->ptr);
    if (stream.response.streamed()) return self(user_data).read_compressed(stream_id, stream, buf, length, data_flags);
    const std::uint64_t total = stream.response.body_size();
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - stream.sent));
    if (const auto* text = stream.response.bytes()) {
      std::memcpy(buf, text->data() + stream.sent, n);
    } else {
      const FileBody& file = std::get<FileBody>(stream.response.body);
      ssize_t got;
      do {
        got = ::pread(file.file->fd(), buf, n, static_cast<off_t>(file.offset + stream.sent));
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // read error or a shrunk file: reset
      n = static_cast<std::size_t>(got);
    }
    stream.sent += n;
    if (n > 0) stream.progress_at = std::chrono::steady_clock::now();
    if (stream.sent == total) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

H2Session::H2Session(asio::ip::tcp::socket& socket, Options options)
    : socket_(socket),
      executor_(socket.get_executor()),
      options_(std::move(options)),
      wake_(executor_),
      idle_(executor_) {
  nghttp2_session_callbacks* callbacks;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, &Callbacks::on_begin_frame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::on_data_chunk);
  nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options_.max_concurrent_streams}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

H2Session::~H2Session() { nghttp2_session_del(session_); }

asio::awaitable<void> H2Session::run(std::string received) {
  using namespace asio::experimental::awaitable_operators;
  log::debug(options_.log_target, "HTTP/2 connection from {}", options_.peer);
  const auto* data = reinterpret_cast<const std::uint8_t*>(received.data());
  if (nghttp2_session_mem_recv(session_, data, received.size()) < 0) reading_done_ = true;
  update_idle_timer();
  if (reading_done_) {
    co_await write_loop();
  } else {
    co_await (read_loop() && write_loop());
  }
  finished_ = true;
  idle_.cancel();
  close_socket();
}

void H2Session::begin_shutdown() {
  if (finished_) return;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  notify_writer();
}

asio::awaitable<void> H2Session::read_loop() {
  std::array<std::uint8_t, 16384> buf;
  for (;;) {
    error_code ec;
    std::size_t n = co_await socket_.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    ssize_t rv = nghttp2_session_mem_recv(session_, buf.data(), n);
    if (rv < 0) {
      log::debug(options_.log_target, "HTTP/2 error from {}: {}", options_.peer,
                 nghttp2_strerror(static_cast<int>(rv)));
      break;
    }
    update_idle_timer();
    notify_writer();
  }
  reading_done_ = true;
  notify_writer();
}

asio::awaitable<void> H2Session::write_loop() {
  std::string out;
  for (;;) {
    out.clear();
    ssize_t n = 0;
    while (out.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (!out.empty()) {
      error_code ec;
      writing_since_ = std::chrono::steady_clock::now();
      update_idle_timer();
      report_busy();
      co_await asio::async_write(socket_, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      writing_since_.reset();
      report_busy();
      if (ec) break;
      update_idle_timer();
    }
    if (n < 0) break;  // a fatal library error; what it queued has been sent
    if (!out.empty()) continue;
    update_idle_timer();
    if (reading_done_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) break;
    wake_.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  close_socket();  // ends the read loop
}

void H2Session::notify_writer() { wake_.cancel(); }

void H2Session::dispatch(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end() || it->second->dispatched) return;
  Stream& stream = *it->second;
  stream.dispatched = true;
  stream.progress_at = std::chrono::steady_clock::now();
  set_busy(busy_ + 1);
  if (stream.head_bytes > options_.head_limit || stream.over_budget) {
    Response refused = text_response(stream.over_budget ? 503 : 431, "");
    options_.handler->finish_refusal(refused);
    respond(stream_id, std::move(refused));
    return;
  }
  stream.head = stream.request.method == "HEAD";
  stream.request.connection = options_.connection;
  stream.request.body_lease = std::move(stream.body_lease);
  std::string method = stream.request.method;
  std::string path(stream.request.path());
  asio::co_spawn(executor_, options_.handler->serve(std::move(stream.request)),
                 [self = shared_from_this(), stream_id, method = std::move(method), path = std::move(path)](
                     std::exception_ptr error, Response response) {
                   if (error) {
                     response = failed_request(*self->options_.handler, self->options_.log_target, method, path,
                                               self->options_.peer, error);
                   }
                   if (self->finished_) return;
                   self->respond(stream_id, std::move(response));
                 });
}

void H2Session::respond(std::int32_t stream_id, Response response) {
  if (finished_) return;
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;  // reset by the client meanwhile
  Stream& stream = *it->second;
  stream.response = std::move(response);
  const Response& r = stream.response;

  const std::string status = std::to_string(r.status);
  const std::string length = std::to_string(r.body_size());
  const std::string& date = current_http_date();
  std::vector<nghttp2_nv> nva;
  nva.reserve(r.headers.entries().size() + 3);
  nva.push_back(make_nv(":status", status));
  for (const auto& [name, value] : r.headers.entries()) nva.push_back(make_nv(name, value));
  if (has_body(r.status) && !r.streamed()) nva.push_back(make_nv("content-length", length));
  nva.push_back(make_nv("date", date));

  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = &Callbacks::read_body;
  const bool with_body = !stream.head && has_body(r.status) && (r.body_size() > 0 || r.streamed());
  int rv = nghttp2_submit_response(session_, stream_id, nva.data(), nva.size(), with_body ? &provider : nullptr);
  if (rv != 0) log::debug(options_.log_target, "HTTP/2 answer to {} failed: {}", options_.peer, nghttp2_strerror(rv));
  notify_writer();
}

void H2Session::note_send_windows() {
  initial_before_settings_ = nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE);
  windows_before_settings_.clear();
  for (const auto& [id, stream] : streams_) {
    const std::int32_t window = nghttp2_session_get_stream_remote_window_size(session_, id);
    if (window >= 0) windows_before_settings_.push_back(window);
  }
}

ssize_t H2Session::read_compressed(std::int32_t stream_id, Stream& stream, std::uint8_t* buf, std::size_t length,
                                   std::uint32_t* data_flags) {
  const auto& reader = std::get<StreamedBody>(stream.response.body).reader;
  if (stream.piece_sent < stream.piece.size()) {
    const std::size_t n = std::min(length, stream.piece.size() - stream.piece_sent);
    std::memcpy(buf, stream.piece.data() + stream.piece_sent, n);
    stream.piece_sent += n;
    stream.progress_at = std::chrono::steady_clock::now();
    if (stream.piece_sent == stream.piece.size() && reader->finished()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  if (reader->finished()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  if (!std::exchange(stream.compressing, true)) {
    asio::post(options_.blocking, [self = shared_from_this(), stream_id, reader] {
      auto piece = next_piece(*reader, self->options_.log_target, self->options_.peer);
      asio::post(self->executor_, [self, stream_id, piece = std::move(piece)]() mutable {
        self->take_piece(stream_id, std::move(piece));
      });
    });
  }
  return NGHTTP2_ERR_DEFERRED;
}

void H2Session::take_piece(std::int32_t stream_id, std::optional<std::string> piece) {
  if (finished_) return;
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;  // reset or closed meanwhile
  Stream& stream = *it->second;
  stream.compressing = false;
  if (piece) {
    stream.piece = std::move(*piece);
    stream.piece_sent = 0;
    nghttp2_session_resume_data(session_, stream_id);
  } else {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
  }
  notify_writer();
}

void H2Session::set_busy(std::size_t busy) {
  busy_ = busy;
  report_busy();
}

void H2Session::report_busy() {
  const bool busy = busy_ > 0 && !writing_since_;
  if (busy == reported_busy_) return;
  reported_busy_ = busy;
  if (options_.on_busy) options_.on_busy(busy);
}

// One timer, in one of two roles: with no stream being answered it measures idleness from the
// moment the last answer ended; with streams being answered it runs to the first moment a stream
// (or the socket) will have made no progress for the send timeout, so that answers stalled by
// flow control (or a peer that reads nothing) end too, each stream on its own.
void H2Session::update_idle_timer() {
  if (finished_) return;
  const bool stall = busy_ > 0;
  if (!stall && idle_armed_ && !stall_watch_) return;  // idle since the last answer ended
  stall_watch_ = stall;
  idle_armed_ = true;
  const auto deadline = stall ? next_stall() : asio::steady_timer::clock_type::now() + options_.idle_timeout;
  if (stall && deadline == idle_.expiry()) return;
  idle_.expires_at(deadline);
  idle_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->finished_ || !self->idle_armed_) return;
    if (self->idle_.expiry() > asio::steady_timer::clock_type::now()) return;  // re-armed meanwhile
    if (self->stall_watch_) {
      self->reset_stalled_streams();
      return;
    }
    log::debug(self->options_.log_target, "Closing idle HTTP/2 connection from {}", self->options_.peer);
    self->close_socket();
  });
}

std::chrono::steady_clock::time_point H2Session::next_stall() const {
  auto first = std::chrono::steady_clock::time_point::max();
  if (writing_since_) first = *writing_since_ + options_.send_timeout;
  for (const auto& [id, stream] : streams_) {
    if (stream->dispatched && !stream->reset) first = std::min(first, stream->progress_at + options_.send_timeout);
  }
  return first;
}

void H2Session::reset_stalled_streams() {
  const auto now = std::chrono::steady_clock::now();
  if (writing_since_ && now - *writing_since_ >= options_.send_timeout) {
    log::debug(options_.log_target, "Closing HTTP/2 connection from {}: no send progress", options_.peer);
    close_socket();
    return;
  }
  for (auto& [id, stream] : streams_) {
    if (!stream->dispatched || stream->reset || now - stream->progress_at < options_.send_timeout) continue;
    log::debug(options_.log_target, "Resetting HTTP/2 stream {} from {}: no send progress", id, options_.peer);
    stream->reset = true;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
  idle_armed_ = false;  // armed anew for what is left
  update_idle_timer();
  notify_writer();
}

void H2Session::close_socket() {
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace corvane::http_server
