// A connection's time limit that moves with every request and seldom runs out: the wait for the
// next request head, or for the peer to take more of an answer. set() and clear() only note where
// the limit now ends; one timer, once waiting, wakes where it was told to and then either waits on
// to the limit's new end or, when that has passed, runs the expiry once. So a limit set anew for
// each request costs no timer work (a limit moved earlier than the timer's wake-up rearms it),
// and the timer wakes about once per limit's length while the connection is busy.
//
// Thread rules: every call on the timer's executor (the connection's strand), where the expiry
// runs too. The expiry runs only while `owner` is alive, so a connection that owns its deadline
// and is destroyed with a wake-up queued is never touched.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::http_server {

class Deadline {
 public:
  using clock = std::chrono::steady_clock;

  explicit Deadline(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // What runs when a limit passes, and the object whose life bounds it. Called once, before set().
  void on_expiry(std::weak_ptr<const void> owner, std::function<void()> expired);
  // The limit ends `limit` from now (replacing any earlier end).
  void set(clock::duration limit);
  // No limit until the next set(); the timer is left as it is.
  void clear() { end_ = clock::time_point::max(); }
  // No limit, and the timer's wait ends now (as the connection ends).
  void cancel();

 private:
  void arm(clock::time_point at);

  boost::asio::steady_timer timer_;
  std::weak_ptr<const void> owner_;
  std::function<void()> expired_;
  clock::time_point end_ = clock::time_point::max();   // where the limit ends; max(): none
  clock::time_point wake_ = clock::time_point::max();  // where the timer's wait ends; max(): not waiting
  std::uint64_t generation_ = 0;                       // of the timer's current wait
};

}  // namespace corvane::http_server
