#include "http_server/http_date.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <string>

namespace corvane::http_server {
namespace {

// What the C library writes for the preferred form.
std::string strftime_date(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
}

TEST(HttpDateTest, FormatsThePreferredForm) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},      // a leap day of a century year
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},     // 2100 is no leap year
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},             // before the epoch
      {-30610224000, "Wed, 01 Jan 1000 00:00:00 GMT"},   // the first four-digit year
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},   // the last one
      {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},  // past it, as the C library writes it
      {-30610224001, "Tue, 31 Dec 999 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_http_date(c.seconds), c.text) << c.seconds;
    if (std::string(c.text).size() == 29) {
      EXPECT_EQ(parse_http_date(c.text), c.seconds) << c.seconds;
    }
  }
}

// Every day of four centuries (a whole cycle of leap years), at a time of day that moves, reads as
// the C library writes it.
TEST(HttpDateTest, AgreesWithTheCLibraryOverALeapCycle) {
  constexpr std::int64_t kDay = 86400;
  const std::int64_t start = -5364662400;  // 1800-01-01: 1900, 2000 and 2100 lie within
  for (std::int64_t day = 0; day < 146097; ++day) {
    const std::int64_t seconds = start + day * kDay + (day * 3607) % kDay;
    ASSERT_EQ(format_http_date(seconds), strftime_date(seconds)) << seconds;
  }
}

}  // namespace
}  // namespace corvane::http_server
