/*
 * Converts between duration text and a count of nanoseconds. Parsing sums number and unit pairs in
 * one pass, and parse() reports either a value or a reason; the public parsing functions each pass
 * on one side of that answer or both. Formatting works the other way with integer arithmetic
 * alone, so no precision is lost.
 */
#include "util/duration.h"

#include <cstdint>
#include <limits>
#include <string>

namespace corvane {
namespace {

constexpr std::int64_t kMicro = 1000;
constexpr std::int64_t kMilli = 1000 * kMicro;
constexpr std::int64_t kSecond = 1000 * kMilli;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int64_t kMonth = 2'630'016 * kSecond;  // 30.44 days
constexpr std::int64_t kYear = 31'557'600 * kSecond;  // 365.25 days

struct Unit {
  std::string_view name;
  std::int64_t nanos;
};

// Names are matched exactly and case counts: "m" is a minute, "M" a month.
constexpr Unit kUnits[] = {
    {"ns", 1},        {"nsec", 1},       {"nanos", 1},        {"us", kMicro},       {"\u00b5s", kMicro},
    {"usec", kMicro}, {"ms", kMilli},    {"msec", kMilli},    {"millis", kMilli},   {"s", kSecond},
    {"sec", kSecond}, {"secs", kSecond}, {"second", kSecond}, {"seconds", kSecond}, {"m", kMinute},
    {"min", kMinute}, {"mins", kMinute}, {"minute", kMinute}, {"minutes", kMinute}, {"h", kHour},
    {"hr", kHour},    {"hrs", kHour},    {"hour", kHour},     {"hours", kHour},     {"d", kDay},
    {"day", kDay},    {"days", kDay},    {"w", kWeek},        {"wk", kWeek},        {"wks", kWeek},
    {"week", kWeek},  {"weeks", kWeek},  {"M", kMonth},       {"month", kMonth},    {"months", kMonth},
    {"y", kYear},     {"yr", kYear},     {"yrs", kYear},      {"year", kYear},      {"years", kYear},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A unit is ASCII letters and the micro sign (U+00B5, bytes C2 B5).
bool is_unit_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\xc2' || c == '\xb5'; }

struct Parsed {
  Duration value{0};
  std::string error;  // empty on success
};

// Pairs may come in any order, may repeat and may have blanks around either part: "1h 30 m" gives
// 3600 s + 1800 s = 5400 s. Positions in the messages are byte offsets into the untrimmed text.
Parsed parse(std::string_view text) {
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  skip_blanks();
  if (i == text.size()) return {Duration{0}, "duration text is empty"};

  std::size_t end = text.size();
  while (end > i && is_blank(text[end - 1])) --end;
  // Only a lone "0" may go without a unit; "00" falls through to the loop and is refused for
  // lacking one.
  if (text.substr(i, end - i) == "0") return {};

  std::int64_t total = 0;
  while (i < end) {
    if (!is_digit(text[i])) {
      return {Duration{0}, "expected a number at position " + std::to_string(i)};
    }
    std::size_t number_start = i;
    std::int64_t number = 0;
    bool too_large = false;
    while (i < end && is_digit(text[i])) {
      int digit = text[i] - '0';
      // Tests before multiplying, since signed overflow is undefined. The maximum ends in 7, so
      // after 922337203685477580 a digit 7 still fits and an 8 does not. The remaining digits are
      // still consumed, so a missing or unknown unit is reported ahead of the size.
      if (number > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
        too_large = true;
      else
        number = number * 10 + digit;
      ++i;
    }
    std::string_view number_text = text.substr(number_start, i - number_start);
    skip_blanks();
    std::size_t unit_start = i;
    while (i < end && is_unit_byte(text[i])) ++i;
    std::string_view unit_text = text.substr(unit_start, i - unit_start);
    if (unit_text.empty()) {
      if (i < end && (text[i] == '.' || text[i] == ',')) {
        return {Duration{0}, "fractions are not supported (position " + std::to_string(i) +
                                 "); write whole numbers of a smaller unit, such as 1500ms"};
      }
      if (i < end && !is_digit(text[i])) {
        return {Duration{0}, "invalid character at position " + std::to_string(i)};
      }
      // Reached when the text ends after the number or another number follows, as in "5 5s".
      return {Duration{0}, "time unit needed after " + std::string(number_text) + ", for example " +
                               std::string(number_text) + "s or " + std::string(number_text) + "ms"};
    }
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_text) unit = &u;
    }
    if (unit == nullptr) {
      return {Duration{0},
              "unknown time unit '" + std::string(unit_text) + "', supported units: ns, us, ms, s, m, h, d, w, M, y"};
    }
    // The order matters: the first comparison proves that number * nanos fits, and only then does
    // the second compute it. In years the limit falls between 292y, which fits, and 293y, which
    // does not.
    if (too_large || number > std::numeric_limits<std::int64_t>::max() / unit->nanos ||
        total > std::numeric_limits<std::int64_t>::max() - number * unit->nanos) {
      return {Duration{0}, "duration is too large"};
    }
    total += number * unit->nanos;
    skip_blanks();
  }
  return {Duration{total}, ""};
}

// Writes value / unit with a trimmed decimal fraction ("2.5", "120", "1.000000001").
std::string decimal(std::int64_t value, std::int64_t unit) {
  std::string out = std::to_string(value / unit);
  std::int64_t rest = value % unit;
  if (rest == 0) return out;
  std::string fraction;
  // Goes down one decimal place at a time and stops once nothing is left, which keeps inner zeros
  // and drops trailing ones: 1050 over 1000 leaves 50, giving '0' at scale 100 and '5' at scale
  // 10, so "1.05". This needs a non-negative value and a unit that is a power of ten.
  for (std::int64_t scale = unit / 10; scale > 0 && rest > 0; scale /= 10) {
    fraction += static_cast<char>('0' + rest / scale);
    rest %= scale;
  }
  return out + "." + fraction;
}

}  // namespace

std::optional<Duration> parse_duration(std::string_view text) {
  Parsed p = parse(text);
  // An empty error is the sole mark of success, so each failure in parse() must carry a message.
  if (!p.error.empty()) return std::nullopt;
  return p.value;
}

std::string duration_parse_error(std::string_view text) {
  Parsed p = parse(text);
  return p.error.empty() ? "duration text is valid" : p.error;
}

// Seconds are the largest unit written, so 90 minutes gives "5400s", and zero gives "0ns". The
// text is for reading: parse_duration accepts neither a fraction such as "2.5s" nor a minus sign.
std::string format_duration_short(Duration d) {
  std::int64_t n = d.count();
  const bool negative = n < 0;
  if (negative) {
    // The most negative value has no positive counterpart; it is far outside any real use.
    n = n == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -n;
  }
  std::int64_t unit = 1;
  std::string_view suffix = "ns";
  if (n >= kSecond)
    unit = kSecond, suffix = "s";
  else if (n >= kMilli)
    unit = kMilli, suffix = "ms";
  else if (n >= kMicro)
    unit = kMicro, suffix = "\u00b5s";
  std::string out(negative ? "-" : "");
  out.append(decimal(n, unit)).append(suffix);
  return out;
}

}  // namespace corvane

namespace corvane {

std::expected<Duration, std::string> parse_duration_or_error(std::string_view text) {
  // Tests that a value is present, not that it is non-zero, so "0" succeeds. On failure the text
  // is parsed a second time to get the reason.
  if (auto d = parse_duration(text)) return *d;
  return std::unexpected(duration_parse_error(text));
}

}  // namespace corvane
