/*
 * Parses version text strictly and orders the results. parse_semver works from the right end of
 * the text, cutting off the build, then the pre-release, then reading three numbers; it checks the
 * identifiers but stores them as text. precedence splits the stored pre-release again and relies
 * on the parser having refused leading zeros.
 */
#include "common/semver.h"

#include <charconv>
#include <tuple>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::desktop {

namespace {

// "0" passes, "" and "01" do not. The size of the value is not looked at here.
bool is_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a pre-release without
// leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find('.', start);
    const std::string_view id = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    // A trailing dot ends here too: for "rc." the second round starts at the end of the text and
    // finds an empty identifier.
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      digits = digits && c >= '0' && c <= '9';
    }
    // "rc.01" is refused as a pre-release, while "01" is accepted in a build.
    if (numeric_rule && digits && !is_number(id)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Numeric identifiers have no leading zeros (parse_semver), so a longer one is the larger.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) {
    // Comparing lengths first puts "9" before "10" without converting, so numbers too long for an
    // integer type still order correctly.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders before true, so the side with a pre-release is the smaller; two releases are
    // equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto pa = split(a.pre_release, '.');
  const auto pb = split(b.pre_release, '.');
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (auto c = compare_identifier(pa[i], pb[i]); c != 0) return c;
  }
  return pa.size() <=> pb.size();
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto fail = [&] { return std::unexpected("invalid version: " + clipped(text)); };
  SemVer v;
  std::string_view rest = text;
  // The build goes first because it may hold a "-": "1.0.0+a-b" has no pre-release.
  if (const auto plus = rest.find('+'); plus != rest.npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail();
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != rest.npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == rest.npos) return fail();
    const std::string_view number = rest.substr(0, dot);
    if (!is_number(number)) return fail();
    // Only digits get this far, so the error left is a number beyond 64 bits.
    if (std::from_chars(number.data(), number.data() + number.size(), *parts[i]).ec != std::errc{}) return fail();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace corvane::desktop
