// A clock for tests that runs with the system's clocks and can be stepped: step_wall moves the wall
// clock alone (as setting the system time does), advance moves both (as time passing does).
#pragma once

#include <atomic>
#include <chrono>

#include "util/clock.h"

namespace corvane::testing {

class ManualClock final : public Clock {
 public:
  Timestamp wall() const override { return now_utc() + std::chrono::nanoseconds(wall_offset_.load()); }
  SteadyTime steady() const override {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(steady_offset_.load());
  }

  void step_wall(std::chrono::nanoseconds by) { wall_offset_ += by.count(); }
  void advance(std::chrono::nanoseconds by) {
    wall_offset_ += by.count();
    steady_offset_ += by.count();
  }

 private:
  std::atomic<std::int64_t> wall_offset_{0};
  std::atomic<std::int64_t> steady_offset_{0};
};

}  // namespace corvane::testing
