#include "api/lazy_text.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace corvane::api {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The API's threads as two threads of one context.
class TwoThreads {
 public:
  TwoThreads() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TwoThreads() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

// Callers that come while the text is being made wait for it without holding their threads: with
// the maker stuck on one of two threads and two more callers waiting, other work still runs on the
// other thread. Then every caller gets the one text, made once.
TEST(LazyTextTest, CallersWaitForTheFirstMakingWithoutHoldingTheirThreads) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> makings{0};
  LazyText text([&] {
    ++makings;
    released.wait();
    return std::string("the page");
  });
  TwoThreads pool;
  std::vector<std::future<std::shared_ptr<const std::string>>> got;
  for (int i = 0; i < 3; ++i) got.push_back(asio::co_spawn(pool.io(), text.get(), asio::use_future));

  std::promise<void> other_work;
  auto ran = other_work.get_future();
  std::this_thread::sleep_for(50ms);  // the callers have begun; none may hold the other thread
  asio::post(pool.io(), [&] { other_work.set_value(); });
  EXPECT_EQ(ran.wait_for(10s), std::future_status::ready);

  release.set_value();
  const auto first = got[0].get();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "the page");
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].get(), first);  // the same text, not a copy
  auto again = asio::co_spawn(pool.io(), text.get(), asio::use_future);
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(makings.load(), 1);
}

}  // namespace
}  // namespace corvane::api
