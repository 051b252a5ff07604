#include "util/async/curl_transfer.h"

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "util/unique_fd.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;
using boost::system::error_code;

// One multi handle with its one easy handle, and the reactor waits that curl asks for. Lives on
// its strand: every member is touched only there (curl's callbacks run inside the curl calls
// made here). Handlers keep it alive through shared_from_this.
class MultiTransfer : public std::enable_shared_from_this<MultiTransfer> {
 public:
  explicit MultiTransfer(Strand strand) : strand_(strand), timer_(strand), finished_(strand) {
    finished_.expires_at(asio::steady_timer::time_point::max());
  }
  ~MultiTransfer() { stop(); }

  Status start(CURL* easy);
  // Completes when the transfer has ended or the wait is cancelled (then ended() is false).
  asio::awaitable<void> wait();
  bool ended() const { return end_.has_value(); }
  Result<CURLcode> end() const { return *end_; }
  // Detaches the easy handle, closes the connections and drops every wait. Idempotent.
  void stop();

 private:
  struct Watch {
    asio::posix::stream_descriptor fd;  // our duplicate of curl's socket
    std::uint64_t id = 0;               // tells a reused socket number from the one it replaced
    int wanted = CURL_POLL_NONE;
    bool reading = false;
    bool writing = false;
  };

  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*);
  static int on_timer(CURLM*, long timeout_ms, void* self);
  int watch(curl_socket_t s, int what);
  void arm(curl_socket_t s);
  void ready(curl_socket_t s, std::uint64_t id, int event, error_code ec);
  void on_deadline();
  void act(curl_socket_t s, int events);
  void finish(Result<CURLcode> end);

  Strand strand_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  asio::steady_timer timer_;     // curl's next timeout
  asio::steady_timer finished_;  // cancelled once the transfer has ended
  std::optional<Result<CURLcode>> end_;
};

CorvaneError multi_error(CURLMcode code) { return CorvaneError::network(curl_multi_strerror(code)); }

Status MultiTransfer::start(CURL* easy) {
  multi_ = curl_multi_init();
  if (!multi_) return fail(multi_error(CURLM_OUT_OF_MEMORY));
  CURLMcode code = CURLM_OK;
  auto set = [&](CURLMoption option, auto value) {
    if (code == CURLM_OK) code = curl_multi_setopt(multi_, option, value);
  };
  set(CURLMOPT_SOCKETFUNCTION, &MultiTransfer::on_socket);
  set(CURLMOPT_SOCKETDATA, static_cast<void*>(this));
  set(CURLMOPT_TIMERFUNCTION, &MultiTransfer::on_timer);
  set(CURLMOPT_TIMERDATA, static_cast<void*>(this));
  if (code == CURLM_OK) code = curl_multi_add_handle(multi_, easy);  // sets a timer at once
  if (code != CURLM_OK) return fail(multi_error(code));
  easy_ = easy;
  return {};
}

asio::awaitable<void> MultiTransfer::wait() {
  if (ended()) co_return;
  // operation_aborted both when finished and when the wait is cancelled
  co_await finished_.async_wait(asio::as_tuple(asio::use_awaitable));
}

void MultiTransfer::stop() {
  if (!multi_) return;
  stopping_ = true;  // the callbacks that curl makes from here on only forget
  if (easy_) curl_multi_remove_handle(multi_, easy_);
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  easy_ = nullptr;
  watches_.clear();  // closes our duplicates: their waits end with operation_aborted
  timer_.cancel();
  finished_.cancel();
}

int MultiTransfer::on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
  auto* transfer = static_cast<MultiTransfer*>(self);
  try {
    if (what == CURL_POLL_REMOVE) {
      transfer->watches_.erase(s);
      return 0;
    }
    return transfer->stopping_ ? 0 : transfer->watch(s, what);
  } catch (...) {
    return -1;  // curl fails the transfer
  }
}

int MultiTransfer::watch(curl_socket_t s, int what) {
  auto it = watches_.find(s);
  if (it == watches_.end()) {
    UniqueFd copy(::fcntl(s, F_DUPFD_CLOEXEC, 0));
    if (!copy) return -1;
    auto w = std::make_unique<Watch>(Watch{asio::posix::stream_descriptor(strand_, copy.get()), ++next_id_});
    copy.release();
    it = watches_.emplace(s, std::move(w)).first;
  }
  it->second->wanted = what;
  arm(s);
  return 0;
}

// Starts a reactor wait for each direction curl wants that has none pending.
void MultiTransfer::arm(curl_socket_t s) {
  auto it = watches_.find(s);
  if (it == watches_.end()) return;
  Watch& w = *it->second;
  auto self = shared_from_this();
  if ((w.wanted & CURL_POLL_IN) && !w.reading) {
    w.reading = true;
    w.fd.async_wait(asio::posix::descriptor_base::wait_read,
                    [self, s, id = w.id](error_code ec) { self->ready(s, id, CURL_CSELECT_IN, ec); });
  }
  if ((w.wanted & CURL_POLL_OUT) && !w.writing) {
    w.writing = true;
    w.fd.async_wait(asio::posix::descriptor_base::wait_write,
                    [self, s, id = w.id](error_code ec) { self->ready(s, id, CURL_CSELECT_OUT, ec); });
  }
}

void MultiTransfer::ready(curl_socket_t s, std::uint64_t id, int event, error_code ec) {
  if (stopping_ || ec == asio::error::operation_aborted) return;
  auto it = watches_.find(s);
  if (it == watches_.end() || it->second->id != id) return;  // forgotten meanwhile
  Watch& w = *it->second;
  const bool in = event == CURL_CSELECT_IN;
  (in ? w.reading : w.writing) = false;
  if (!(w.wanted & (in ? CURL_POLL_IN : CURL_POLL_OUT))) return;  // curl no longer asks
  act(s, ec ? CURL_CSELECT_ERR : event);
  if (!stopping_) arm(s);
}

int MultiTransfer::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* transfer = static_cast<MultiTransfer*>(self);
  transfer->timer_.cancel();
  if (timeout_ms < 0 || transfer->stopping_) return 0;
  try {
    transfer->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    transfer->timer_.async_wait([self = transfer->shared_from_this()](error_code ec) {
      if (!ec) self->on_deadline();
    });
  } catch (...) {
    return -1;
  }
  return 0;
}

// A stale expiry (curl moved its timeout after this one was queued) only makes curl look early.
void MultiTransfer::on_deadline() {
  if (!stopping_) act(CURL_SOCKET_TIMEOUT, 0);
}

void MultiTransfer::act(curl_socket_t s, int events) {
  int running = 0;
  const CURLMcode code = curl_multi_socket_action(multi_, s, events, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg == CURLMSG_DONE) finish(msg->data.result);
  }
  if (code != CURLM_OK) finish(fail(multi_error(code)));
}

void MultiTransfer::finish(Result<CURLcode> end) {
  if (ended()) return;
  end_ = std::move(end);
  finished_.cancel();
}

// On the transfer's strand.
asio::awaitable<Result<CURLcode>> run(std::shared_ptr<MultiTransfer> transfer, CURL* easy) {
  struct Stop {
    MultiTransfer& t;
    ~Stop() { t.stop(); }
  } stop_on_exit{*transfer};
  if (Status started = transfer->start(easy); !started) co_return fail(started.error());
  co_await transfer->wait();
  if (!transfer->ended()) throw boost::system::system_error(asio::error::operation_aborted);
  co_return transfer->end();
}

}  // namespace

asio::awaitable<Result<CURLcode>> perform_transfer(CURL* easy) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto transfer = std::make_shared<MultiTransfer>(strand);
  co_return co_await asio::co_spawn(strand, run(std::move(transfer), easy), asio::use_awaitable);
}

CURLcode curl_global_init_once() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

}  // namespace corvane::async
