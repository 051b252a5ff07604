/*
 * Runs tables of literal texts and values through the duration parser, its error text function and
 * the short writer. Accepted texts must give the exact nanosecond value. Refused texts must both
 * fail to parse and yield a reason from duration_parse_error, which works from the same text. The
 * last tests take the upper end of the range and the unit choice of format_duration_short. A new
 * unit or message needs a new row in the matching table.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ParsesEveryUnit) {
  const Duration month = 2'630'016s;  // 30.44 days
  const Duration year = 31'557'600s;  // 365.25 days
  struct Case {
    const char* text;
    Duration value;
  };
  const Case cases[] = {
      {"7ns", 7ns},    {"7nsec", 7ns},   {"7nanos", 7ns},    {"7us", 7us},       {"7\u00b5s", 7us},
      {"7usec", 7us},  {"7ms", 7ms},     {"7msec", 7ms},     {"7millis", 7ms},   {"7s", 7s},
      {"7sec", 7s},    {"7secs", 7s},    {"1second", 1s},    {"7seconds", 7s},   {"7m", 7min},
      {"7min", 7min},  {"7mins", 7min},  {"1minute", 1min},  {"7minutes", 7min}, {"7h", 7h},
      {"7hr", 7h},     {"7hrs", 7h},     {"1hour", 1h},      {"7hours", 7h},     {"2d", 48h},
      {"1day", 24h},   {"2days", 48h},   {"1w", 168h},       {"1wk", 168h},      {"2wks", 336h},
      {"1week", 168h}, {"2weeks", 336h}, {"1M", month},      {"1month", month},  {"2months", 2 * month},
      {"1y", year},    {"1yr", year},    {"2yrs", 2 * year}, {"1year", year},    {"2years", 2 * year},
  };
  for (const auto& c : cases) {
    auto d = parse_duration(c.text);
    // Ends the test on a refused text, since the next check dereferences the optional.
    ASSERT_TRUE(d.has_value()) << c.text << ": " << duration_parse_error(c.text);
    EXPECT_EQ(*d, c.value) << c.text;
  }
}

TEST(DurationTest, ZeroComponentsAndBlanks) {
  struct Case {
    const char* text;
    Duration value;
  };
  // Components add up even when a unit repeats: "2h 2h" is 4 h. Units are case-sensitive, so "1m
  // 1M" is 60 s plus 2,630,016 s. Only a zero may stand without a unit.
  const Case cases[] = {
      {"0", 0ns},        {"0s", 0ns},      {"0ms", 0ns},
      {"1h 30m", 90min}, {"1h30m", 90min}, {"1m 1M", 1min + 2'630'016s},
      {"5 s", 5s},       {" 5s ", 5s},     {"1s 500ms", 1500ms},
      {"2h 2h", 4h},     {"007s", 7s},
  };
  for (const auto& c : cases) {
    auto d = parse_duration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << duration_parse_error(c.text);
    EXPECT_EQ(*d, c.value) << c.text;
  }
}

TEST(DurationTest, RefusedTextsHaveAClearReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Positions count from 0, so the '!' of "5s!" is at 2. 293 years are 9,246,376,800 s, above the
  // roughly 9,223,372,036 s that 64-bit nanoseconds hold. In the last row each component fits and
  // only their sum overflows.
  const Case cases[] = {
      {"", "duration text is empty"},
      {"   ", "duration text is empty"},
      {"5", "time unit needed after 5, for example 5s or 5ms"},
      {"00", "time unit needed after 00"},
      {"1h 30", "time unit needed after 30"},
      {"5x", "unknown time unit 'x'"},
      {"5S", "unknown time unit 'S'"},
      {"5 parsecs", "unknown time unit 'parsecs'"},
      {"1.5s", "fractions are not supported"},
      {"-5s", "expected a number at position 0"},
      {"s", "expected a number at position 0"},
      {"5s!", "expected a number at position 2"},
      {"5s,", "expected a number at position 2"},
      {"293y", "duration is too large"},
      {"99999999999999999999ns", "duration is too large"},
      {"9223372036854775807ns 1ns", "duration is too large"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_duration(c.text).has_value()) << c.text;
    // A substring search, so a row may give just the telling part of a longer message.
    EXPECT_NE(duration_parse_error(c.text).find(c.reason), std::string::npos)
        << c.text << " gave: " << duration_parse_error(c.text);
  }
}

TEST(DurationTest, LargestValueStillParses) {
  // An empty optional never equals a value, so this comparison also proves that the text parsed.
  EXPECT_EQ(parse_duration("9223372036854775807ns"), Duration::max());
  EXPECT_TRUE(parse_duration("292y").has_value());
}

TEST(DurationTest, ShortForm) {
  struct Case {
    Duration value;
    const char* text;
  };
  // The unit follows the magnitude, so -1500ms is written in seconds with its sign kept. Trailing
  // zeros of the fraction go, yet 1s + 1ns keeps all nine digits.
  const Case cases[] = {
      {5s, "5s"},
      {30s, "30s"},
      {90s, "90s"},
      {120s, "120s"},
      {2500ms, "2.5s"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {1h, "3600s"},
      {500ms, "500ms"},
      {1500us, "1.5ms"},
      {2250us, "2.25ms"},
      {1ms, "1ms"},
      {1500ns, "1.5\u00b5s"},
      {1us, "1\u00b5s"},
      {999ns, "999ns"},
      {0ns, "0ns"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration_short(c.value), c.text);
}

}  // namespace
}  // namespace corvane
