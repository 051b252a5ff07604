// Waiting for a condition in a test without racing it: poll with a generous limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace corvane::testing {

// Polls `condition` every 20 ms until it holds or `limit` has passed; gives its last value.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvane::testing
