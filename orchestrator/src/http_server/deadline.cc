#include "http_server/deadline.h"

namespace corvane::http_server {

void Deadline::on_expiry(std::weak_ptr<const void> owner, std::function<void()> expired) {
  owner_ = std::move(owner);
  expired_ = std::move(expired);
}

void Deadline::set(clock::duration limit) {
  end_ = clock::now() + limit;
  if (end_ < wake_) arm(end_);  // not waiting, or waiting to wake later than the new end
}

void Deadline::cancel() {
  end_ = clock::time_point::max();
  wake_ = clock::time_point::max();
  ++generation_;
  timer_.cancel();
}

void Deadline::arm(clock::time_point at) {
  wake_ = at;
  const std::uint64_t generation = ++generation_;
  timer_.expires_at(at);  // ends an earlier wait, whose wake-up then finds itself stale
  timer_.async_wait([this, owner = owner_, generation](const boost::system::error_code& ec) {
    const auto alive = owner.lock();
    if (!alive || ec || generation != generation_) return;
    wake_ = clock::time_point::max();
    if (end_ == clock::time_point::max()) return;  // no limit now: the next set() arms again
    if (end_ > clock::now()) {
      arm(end_);  // the limit moved on while the timer waited
      return;
    }
    end_ = clock::time_point::max();
    if (expired_) expired_();
  });
}

}  // namespace corvane::http_server
