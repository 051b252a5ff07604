// A Reconciler built by with_config over a temporary data and cache directory, on a real run time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "reconciler/loop/loop_state.h"
#include "testing/temp_dir.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::testing {

// Tests reach the reconciler in two ways: build() returns a fresh Result for any config, which
// suits tests of failing configurations, while reconciler() makes one on first use and keeps it.
class ReconcilerFixture : public ::testing::Test {
 protected:
  ReconcilerFixture() : runtime_(async::Runtime::Options{2, 2}) {}

  ReconcilerConfig config() const { return ReconcilerConfig{"5s", tmp_ / "data", tmp_ / "cache", 3, "30s"}; }
  // `process_env`: the controller's (LinuxProcessEnv when empty).
  Result<Reconciler> build(ReconcilerConfig config, std::shared_ptr<const Clock> clock = Clock::system(),
                           std::shared_ptr<platform::ProcessEnv> process_env = nullptr) {
    ControllerContext context{
        .io = runtime_.executor(), .blocking = runtime_.blocking(), .process_env = std::move(process_env)};
    return run(Reconciler::with_config(std::move(config), std::move(context), std::move(clock)));
  }
  Reconciler& reconciler() {
    // Nothing touches the data or cache directory until a test first asks for the reconciler, so a
    // log sink can be set up before that.
    if (!reconciler_) reconciler_.emplace(build(config()).value());
    return *reconciler_;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async::testing::block_on(runtime_.executor(), std::move(task));
  }

  // Members are destroyed in reverse order, so the reconciler goes before the runtime whose
  // executors it was given, and the temporary directory goes last. Keep this order.
  TempDir tmp_;
  async::Runtime runtime_;
  std::optional<Reconciler> reconciler_;
};

}  // namespace corvane::testing
