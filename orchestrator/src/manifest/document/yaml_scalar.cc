/*
 * Finds the kind of a plain scalar by trying the forms in a fixed order, from null and bool
 * through integers to floats, with String for text that matches none. resolve_plain_scalar checks
 * the whole spelling first, so set_integer and c_strtod get only text known to be well formed. The
 * kind and value are written into the node, and its text stays as it was.
 */
#include "manifest/document/yaml_scalar.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string_view>

namespace corvane::doc {

namespace {

// An empty text fails, so a lone sign, a lone dot and "1e" are not numbers.
bool all_of(std::string_view s, std::string_view allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";

bool is_null(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_float(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  std::size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
    if (!all_of(exponent, kDigits)) return false;
  }
  std::size_t dot = mantissa.find('.');
  if (dot == std::string_view::npos) return all_of(mantissa, kDigits);
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view fraction = mantissa.substr(dot + 1);
  if (whole.empty()) return all_of(fraction, kDigits);
  return all_of(whole, kDigits) && (fraction.empty() || all_of(fraction, kDigits));
}

// Uses a fixed C locale, since under a process locale with a decimal comma the parse of 1.5 would
// stop at 1.
double c_strtod(const std::string& s) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(s.c_str(), nullptr, c_locale);
}

void set_float(Node& n, double f) {
  n.kind = Kind::Float;
  n.f = f;
}

// Digits in `base` (the text has been checked); a magnitude beyond 64 bits gives a Float.
void set_integer(Node& n, std::string_view digits, unsigned base, bool negative) {
  std::uint64_t magnitude = 0;
  bool overflow = false;
  double approx = 0;
  for (char c : digits) {
    unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    approx = approx * base + d;
    // Tested before multiplying: after 1844674407370955161 in base 10, a digit 5 still fits and a
    // 6 overflows. The flag stays set, so a wrapped magnitude is not used.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / base) overflow = true;
    magnitude = magnitude * base + d;
  }
  const std::uint64_t int_min_magnitude = std::uint64_t{1} << 63;
  if (overflow || (negative && magnitude > int_min_magnitude)) {
    // Decimal text is parsed again whole, sign included, for correct rounding; strtod does not
    // know the 0o prefix, so the other bases use the running sum.
    set_float(n, base == 10 ? c_strtod(n.text) : (negative ? -approx : approx));
  } else if (negative && magnitude != 0) {
    n.kind = Kind::Int;
    // 2^63 has no positive int64 form to negate, so the minimum is set directly.
    n.i = magnitude == int_min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
  } else {
    n.kind = Kind::UInt;
    n.u = magnitude;
  }
}

}  // namespace

void resolve_plain_scalar(Node& n) {
  std::string_view s = n.text;
  if (is_null(s)) {
    n.kind = Kind::Null;
    return;
  }
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    n.kind = Kind::Bool;
    n.b = s[0] == 't' || s[0] == 'T';
    return;
  }
  if (s.size() > 2 && s.starts_with("0x") && all_of(s.substr(2), "0123456789abcdefABCDEF")) {
    return set_integer(n, s.substr(2), 16, false);
  }
  if (s.size() > 2 && s.starts_with("0o") && all_of(s.substr(2), "01234567")) {
    return set_integer(n, s.substr(2), 8, false);
  }
  // s[0] exists here because is_null has already taken the empty text.
  bool sign = s[0] == '-' || s[0] == '+';
  std::string_view unsigned_part = s.substr(sign ? 1 : 0);
  if (all_of(unsigned_part, kDigits)) return set_integer(n, unsigned_part, 10, s[0] == '-');
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return set_float(n, s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
  }
  // Compared with any sign still on, so "-.nan" is a String.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return set_float(n, std::numeric_limits<double>::quiet_NaN());
  }
  if (is_decimal_float(s)) return set_float(n, c_strtod(n.text));
  n.kind = Kind::String;
}

}  // namespace corvane::doc
