// LazyText: a text made at its first request and then shared, never copied, by every answer. The
// first caller makes it on its own thread; callers that come while it is being made wait without
// holding theirs, so a slow first making never takes the API's other requests' threads.
//
// Thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "util/async/async_mutex.h"

namespace corvane::api {

class LazyText {
 public:
  explicit LazyText(std::function<std::string()> make) : make_(std::move(make)) {}

  boost::asio::awaitable<std::shared_ptr<const std::string>> get();

 private:
  std::shared_ptr<const std::string> made() const;

  std::function<std::string()> make_;
  async::AsyncMutex making_;  // held by the one caller that makes the text
  mutable std::mutex mu_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace corvane::api
