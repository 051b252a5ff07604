/*
 * Makes the text at the first get while holding making_, and publishes it under mu_, which is held
 * only to copy a pointer.
 */
#include "api/lazy_text.h"

namespace corvane::api {

std::shared_ptr<const std::string> LazyText::made() const {
  std::lock_guard lock(mu_);
  return text_;
}

boost::asio::awaitable<std::shared_ptr<const std::string>> LazyText::get() {
  if (auto text = made()) co_return text;
  async::AsyncMutex::Guard making = co_await making_.lock();
  // A caller that waited for making_ finds the text here instead of making it again.
  if (auto text = made()) co_return text;
  auto text = std::make_shared<const std::string>(make_());
  {
    std::lock_guard lock(mu_);
    text_ = text;
  }
  co_return text;
}

}  // namespace corvane::api
