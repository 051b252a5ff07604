/*
 * Converts between nanosecond timestamps and RFC 3339 text with integer arithmetic alone. Writing
 * splits the count into days, seconds of the day and nanoseconds, and turns the days into a date.
 * Reading moves a cursor through the text, checks the field ranges, then builds seconds since 1970
 * in UTC and scales them with overflow checks. Both directions share a day count in which years
 * begin on 1 March, so a leap day falls at the end of its year.
 */
#include "util/time.h"

#include <cstdint>
#include <cstdio>

namespace corvane {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

struct Civil {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // January and February count as months 10 and 11 of the year before.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps the year of the era within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // The term with 153 gives the days before the month, counted from March: 0 for March, 31 for
  // April, 61 for May. 29 February has 337 days before its month and so is day 365, counting from
  // 0.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the number of days from 0000-03-01 to
  // 1970-01-01.
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of
// it, day 306 of that year, which is month 10 from March, day 1: 1970-01-01.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be within 1..12, since it indexes the table.
int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Rounds towards negative infinity where `/` rounds towards zero: one second before the epoch
// belongs to day -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string format_year(std::int64_t year) {
  char buf[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  } else {
    std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(year));
  }
  return buf;
}

// A cursor over the text being read.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  // Reads exactly n digits.
  bool digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
      out = out * 10 + (text_[pos_++] - '0');
    }
    return true;
  }
  // Moves on only when the character matches, so the caller can try an optional point or another
  // alternative at the same place.
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool one_of(std::string_view set, char& out) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      out = text_[pos_++];
      return true;
    }
    return false;
  }
  // Reads one or more fraction digits into nanoseconds; digits beyond the ninth are dropped.
  bool fraction(std::int64_t& nanos) {
    nanos = 0;
    // The first digit is worth 10^8 ns. After nine digits the scale is 0, so later digits are read
    // but add nothing.
    std::int64_t scale = kNanosPerSecond / 10;
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      nanos += (text_[pos_] - '0') * scale;
      scale /= 10;
      ++pos_;
    }
    return pos_ > start;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Timestamp later_by(Timestamp from, std::chrono::nanoseconds delay) {
  // Compares with the room left before adding, since the sum itself could overflow.
  if (delay > Timestamp::max() - from) return Timestamp::max();
  return from + delay;
}

Timestamp now_utc() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string format_rfc3339(Timestamp t) {
  const std::int64_t total = t.time_since_epoch().count();
  std::int64_t seconds = total / kNanosPerSecond;
  std::int64_t nanos = total % kNanosPerSecond;
  // Division rounds towards zero, so a moment before 1970 can leave a negative remainder. -1 ns
  // becomes second -1 with 999999999 ns.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t second_of_day = seconds - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);

  char buf[64];
  std::snprintf(buf, sizeof buf, "-%02d-%02dT%02d:%02d:%02d", c.month, c.day, static_cast<int>(second_of_day / 3600),
                static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
  std::string out = format_year(c.year) + buf;
  if (nanos != 0) {
    char frac[32];
    if (nanos % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    }
    out += frac;
  }
  return out + "Z";
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  Reader r(text);
  int year, month, day, hour, minute, second;
  char sep;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') || !r.digits(2, day) ||
      !r.one_of("Tt ", sep) || !r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
      !r.digits(2, second)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (r.literal('.') && !r.fraction(nanos)) return std::nullopt;

  std::int64_t offset_seconds = 0;
  char sign;
  if (r.one_of("Zz", sign)) {
    offset_seconds = 0;
  } else if (r.one_of("+-", sign)) {
    int oh, om;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC and is subtracted below: 05:04:05+02:00
    // gives 7200 and becomes 03:04:05.
    offset_seconds = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  // The month is checked first, so days_in_month is not called with one outside its table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }

  const std::int64_t seconds =
      days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
  // Nanoseconds since the epoch must fit in 64 bits (about the years 1678 to 2262).
  std::int64_t total;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) || __builtin_add_overflow(total, nanos, &total)) {
    // seconds * 10^9 may overflow by less than one second while the sum still fits.
    std::int64_t shifted;
    // Borrows one second to reach the lowest moments: for Timestamp::min(), -9223372037 s
    // overflows when scaled, but -9223372036 s plus (145224192 - 10^9) ns fits exactly. From 0 up,
    // adding nanoseconds could not bring the value back into range.
    if (seconds >= 0 || __builtin_mul_overflow(seconds + 1, kNanosPerSecond, &shifted) ||
        __builtin_add_overflow(shifted, nanos - kNanosPerSecond, &total)) {
      return std::nullopt;
    }
  }
  return Timestamp{std::chrono::nanoseconds{total}};
}

}  // namespace corvane
