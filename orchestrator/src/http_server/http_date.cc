/*
 * Converts between epoch seconds and HTTP date text in both directions. format_http_date() fills a
 * fixed 29-character layout by hand and leaves years of other than four digits to strftime;
 * current_http_date() keeps its result per thread, and parse_http_date() tries three strptime
 * forms in turn.
 */
#include "http_server/http_date.h"

#include <time.h>

#include <chrono>
#include <cstring>
#include <ctime>

namespace corvane::http_server {

namespace {

// Years 1000 through 9999, the four digits of the form.
constexpr std::int64_t kFirstFourDigitSecond = -30610224000;  // 1000-01-01T00:00:00Z
constexpr std::int64_t kLastFourDigitSecond = 253402300799;   // 9999-12-31T23:59:59Z

std::string format_with_strftime(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace

// Every file answer carries a date or two: written out from the calendar's arithmetic, without
// strftime and gmtime, which take the time zone's lock on every call.
std::string format_http_date(std::int64_t seconds) {
  if (seconds < kFirstFourDigitSecond || seconds > kLastFourDigitSecond) return format_with_strftime(seconds);
  namespace chrono = std::chrono;
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const chrono::sys_seconds at{chrono::seconds(seconds)};
  // floor rounds toward the past, not toward zero, so times before the epoch work: -1 falls on day
  // -1, 1969-12-31, and leaves 23:59:59.
  const auto day = chrono::floor<chrono::days>(at);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{at - day};
  char buf[29];
  const auto two = [&buf](std::size_t pos, unsigned value) {
    buf[pos] = static_cast<char>('0' + value / 10);
    buf[pos + 1] = static_cast<char>('0' + value % 10);
  };
  // Names are three letters wide and Sunday is 0: Thursday, 4, starts at 12. Months count from 1,
  // hence the subtraction below.
  std::memcpy(buf, kDays + 3 * chrono::weekday(day).c_encoding(), 3);
  std::memcpy(buf + 3, ", ", 2);
  two(5, static_cast<unsigned>(date.day()));
  buf[7] = ' ';
  std::memcpy(buf + 8, kMonths + 3 * (static_cast<unsigned>(date.month()) - 1), 3);
  buf[11] = ' ';
  const auto year = static_cast<unsigned>(static_cast<int>(date.year()));
  two(12, year / 100);
  two(14, year % 100);
  buf[16] = ' ';
  two(17, static_cast<unsigned>(time.hours().count()));
  buf[19] = ':';
  two(20, static_cast<unsigned>(time.minutes().count()));
  buf[22] = ':';
  two(23, static_cast<unsigned>(time.seconds().count()));
  std::memcpy(buf + 25, " GMT", 4);
  return std::string(buf, sizeof buf);
}

const std::string& current_http_date() {
  // The reference returned points to this thread's own string, so no lock is needed, but a later
  // call on the same thread may rewrite it.
  thread_local std::int64_t formatted_at = -1;
  thread_local std::string text;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (now != formatted_at) {
    text = format_http_date(now);
    formatted_at = now;
  }
  return text;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  std::string s(text);
  for (const char* form : kForms) {
    // A fresh tm for each form keeps the fields of a failed try out of the next.
    struct tm tm {};
    const char* end = strptime(s.c_str(), form, &tm);
    // Text left over after the form counts as no match.
    if (end != nullptr && *end == '\0') return static_cast<std::int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace corvane::http_server
