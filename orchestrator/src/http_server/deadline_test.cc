#include "http_server/deadline.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "testing/eventually.h"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;
using corvane::testing::eventually;

// A deadline on an io_context of its own thread; every call runs there, as on a connection's strand.
class DeadlineTest : public ::testing::Test {
 protected:
  DeadlineTest() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {
    on_io([this] {
      deadline_ = std::make_unique<Deadline>(io_.get_executor());
      deadline_->on_expiry(owner_, [this] {
        expired_at_ = clock::now();
        ++expiries_;
      });
    });
  }
  ~DeadlineTest() override {
    on_io([this] { deadline_.reset(); });
    guard_.reset();
    thread_.join();
  }
  template <class F>
  void on_io(F f) {
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
  std::shared_ptr<int> owner_ = std::make_shared<int>(0);
  std::unique_ptr<Deadline> deadline_;
  std::atomic<int> expiries_{0};
  std::atomic<clock::time_point> expired_at_{};
};

// A limit set anew before it ends never runs out; once it is left alone it runs out once, and not
// before its last end.
TEST_F(DeadlineTest, RunsOutOnceAfterTheLastEnd) {
  clock::time_point last_set;
  for (int i = 0; i < 40; ++i) {  // 800 ms in all: past the limit's length
    on_io([&] {
      deadline_->set(500ms);
      last_set = clock::now();
    });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(expiries_.load(), 0);
  ASSERT_TRUE(eventually([&] { return expiries_.load() == 1; }, 10s));
  EXPECT_GE(expired_at_.load() - last_set, 500ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(expiries_.load(), 1);
}

// A limit moved earlier than the timer's wait ends at its new end, long before the first one.
TEST_F(DeadlineTest, ALimitMovedEarlierEndsThen) {
  const auto start = clock::now();
  on_io([&] {
    deadline_->set(60s);
    deadline_->set(50ms);
  });
  ASSERT_TRUE(eventually([&] { return expiries_.load() == 1; }, 10s));
  EXPECT_LT(expired_at_.load() - start, 30s);
}

// Nothing runs out after clear() (until the next set), after cancel(), or once the owner is gone.
TEST_F(DeadlineTest, NothingRunsOutWhenClearedCancelledOrOwnerless) {
  on_io([&] {
    deadline_->set(50ms);
    deadline_->clear();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(expiries_.load(), 0);
  on_io([&] { deadline_->set(50ms); });  // set again after a clear: runs out
  ASSERT_TRUE(eventually([&] { return expiries_.load() == 1; }, 10s));

  on_io([&] {
    deadline_->set(50ms);
    deadline_->cancel();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(expiries_.load(), 1);
  on_io([&] {
    deadline_->set(50ms);
    owner_.reset();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(expiries_.load(), 1);
}

}  // namespace
}  // namespace corvane::http_server
