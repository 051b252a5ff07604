/*
 * Reads the real UTC and monotonic clocks through one stateless object.
 */
#include "util/clock.h"

namespace corvane {
namespace {

class SystemClock final : public Clock {
 public:
  Timestamp wall() const override { return now_utc(); }
  SteadyTime steady() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> Clock::system() {
  // Built on the first call, which is thread-safe for a local static, then shared.
  static const std::shared_ptr<const Clock> clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace corvane
