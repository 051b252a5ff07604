// The run time that this module's tests run their checks on.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::health::testing {

class TestRuntime {
 public:
  TestRuntime() : runtime_(async::Runtime::Options{2, 2}) {}
  async::BlockingExecutor pool() { return runtime_.blocking(); }
  async::Runtime::Executor executor() { return runtime_.executor(); }
  // Runs `task` on the io threads and blocks until it ends.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async::testing::block_on(runtime_.executor(), std::move(task));
  }

 private:
  async::Runtime runtime_;
};

}  // namespace corvane::health::testing
