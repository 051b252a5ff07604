/*
 * Checks the readiness answer on both sides of the 120 s threshold, with no pass yet and with a
 * pass in the future.
 */
#include "api/probes.h"

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

using namespace std::chrono_literals;

TEST(ProbesTest, ReadinessCountsWholeSecondsPastTheThreshold) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::optional<std::chrono::system_clock::duration> age;
    int status;
    std::string body;
  } cases[] = {
      {std::nullopt, 200, "ok\n"},
      {0s, 200, "ok\n"},
      {120s, 200, "ok\n"},
      {120500ms, 503, "no successful reconciliation in 120s\n"},
      {121s, 503, "no successful reconciliation in 121s\n"},
      {-1s, 503, "no successful reconciliation in 18446744073709551615s\n"},  // the clock went back
  };
  for (const auto& c : cases) {
    // All ages are taken from one fixed now, so the edges are exact: 120500ms is past the
    // threshold, yet its body says 120s because the cast drops the fraction.
    Response r = readiness(c.age ? std::optional(now - *c.age) : std::nullopt, now);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::get<std::string>(r.body), c.body);
    EXPECT_EQ(*r.headers.find("content-type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace corvane::api
