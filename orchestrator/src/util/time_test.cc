/*
 * Tests the timestamp functions against moments built by the chrono calendar, so the date
 * arithmetic is checked by a separate calculation. Tables cover writing, reading and refusing.
 * Further tests take the exact ends of the 64-bit range, a round trip of the current time and the
 * capped addition. The last test builds its moments with the parser, so it depends on reading
 * being right.
 */
#include "util/time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// Adds a time of day to midnight UTC of the date; the sum is in nanoseconds, so the date must lie
// within the range of Timestamp.
Timestamp at(std::chrono::year_month_day date, std::chrono::nanoseconds time_of_day) {
  return Timestamp{sys_days{date}.time_since_epoch() + time_of_day};
}

constexpr auto kDate = std::chrono::year{2026} / 1 / 2;
constexpr auto kTime = 3h + 4min + 5s;

TEST(TimeTest, WritesTheFewestExactFractionDigits) {
  struct Case {
    Timestamp t;
    const char* text;
  };
  // The fractions need 0, 3, 6 or 9 digits in turn. The moments before 1970, down to
  // Timestamp::min(), have a negative remainder and so exercise the borrowed second.
  const Case cases[] = {
      {at(kDate, kTime), "2026-01-02T03:04:05Z"},
      {at(kDate, kTime + 500ms), "2026-01-02T03:04:05.500Z"},
      {at(kDate, kTime + 250us), "2026-01-02T03:04:05.000250Z"},
      {at(kDate, kTime + 7ns), "2026-01-02T03:04:05.000000007Z"},
      {at(kDate, kTime + 123456789ns), "2026-01-02T03:04:05.123456789Z"},
      {Timestamp{}, "1970-01-01T00:00:00Z"},
      {Timestamp{-1ns}, "1969-12-31T23:59:59.999999999Z"},
      {at(std::chrono::year{2024} / 2 / 29, 23h + 59min + 59s), "2024-02-29T23:59:59Z"},
      {Timestamp::min(), "1677-09-21T00:12:43.145224192Z"},
      {Timestamp::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.t), c.text);
}

TEST(TimeTest, ReadsOffsetsSeparatorsAndAnyFraction) {
  struct Case {
    const char* text;
    Timestamp t;
  };
  // Several texts name one moment: 21:34:05 on 1 January at -05:30 is 03:04:05 UTC the next day.
  // The fraction of thirteen digits is cut after the ninth, not rounded.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", at(kDate, kTime)},
      {"2026-01-02 03:04:05Z", at(kDate, kTime)},
      {"2026-01-02t03:04:05z", at(kDate, kTime)},
      {"2026-01-02T05:04:05+02:00", at(kDate, kTime)},
      {"2026-01-01T21:34:05-05:30", at(kDate, kTime)},
      {"2026-01-02T03:04:05.5Z", at(kDate, kTime + 500ms)},
      {"2026-01-02T03:04:05.000250Z", at(kDate, kTime + 250us)},
      {"2026-01-02T03:04:05.1234567891234Z", at(kDate, kTime + 123456789ns)},
      {"2026-01-02T03:04:05.000000007+00:00", at(kDate, kTime + 7ns)},
      {"1969-12-31T23:59:59.999999999Z", Timestamp{-1ns}},
      {"2024-02-29T00:00:00Z", at(std::chrono::year{2024} / 2 / 29, 0ns)},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // Stops the test here on a failed parse, as the next line dereferences the result.
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.t) << c.text;
  }
}

TEST(TimeTest, RefusesMalformedTexts) {
  // Each text breaks one rule of shape, field range or representable range; the last two are
  // well-formed dates that do not fit in 64 bits of nanoseconds.
  const char* cases[] = {
      "",
      "2026-01-02",
      "2026-01-02T03:04:05",       // no offset
      "2026-01-02T03:04Z",         // no seconds
      "2026-01-02T03:04:05.Z",     // point without digits
      "2026-01-02T03:04:05+0200",  // offset without colon
      "2026-01-02T03:04:05+24:00",
      "2026-01-02T03:04:05Z ",  // trailing text
      " 2026-01-02T03:04:05Z",
      "2026-13-02T03:04:05Z",
      "2026-00-02T03:04:05Z",
      "2026-02-29T03:04:05Z",  // not a leap year
      "2026-04-31T03:04:05Z",
      "2026-01-02T24:00:00Z",
      "2026-01-02T03:60:05Z",
      "2026-01-02T03:04:60Z",
      "26-01-02T03:04:05Z",
      "2026/01/02T03:04:05Z",
      "1600-01-01T00:00:00Z",  // outside the nanosecond range
      "2263-01-01T00:00:00Z",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(TimeTest, ReadsTheEdgesOfTheRange) {
  EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.145224192Z"), Timestamp::min());
  EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775807Z"), Timestamp::max());
  // One nanosecond beyond either end must be refused, not wrapped round or capped.
  EXPECT_FALSE(parse_rfc3339("1677-09-21T00:12:43.145224191Z").has_value());
  EXPECT_FALSE(parse_rfc3339("2262-04-11T23:47:16.854775808Z").has_value());
  // The local time lies past the last moment, but the offset is taken off before scaling to
  // nanoseconds, so the result still fits.
  EXPECT_EQ(parse_rfc3339("2262-04-12T01:47:16.854775807+02:00"), Timestamp::max());
}

TEST(TimeTest, RoundTripsNow) {
  const Timestamp now = now_utc();
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now)), now);
  // The clock is read a second time here, so the two values are close but need not be equal.
  EXPECT_LT(std::chrono::abs(now - std::chrono::system_clock::now()), 1min);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(TimeTest, LaterByHoldsAtTheLatestMoment) {
  const Timestamp t = *parse_rfc3339("2026-01-02T03:04:05Z");
  EXPECT_EQ(later_by(t, std::chrono::seconds(5)), *parse_rfc3339("2026-01-02T03:04:10Z"));
  // Only one second of room is left, so adding an hour gives the cap.
  EXPECT_EQ(later_by(Timestamp::max() - std::chrono::seconds(1), std::chrono::hours(1)), Timestamp::max());
  // The largest delay is about 292 years, which from 2026 passes the end in 2262.
  EXPECT_EQ(later_by(t, std::chrono::nanoseconds::max()), Timestamp::max());
}

}  // namespace
}  // namespace corvane
