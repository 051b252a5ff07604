/*
 * Decides which bytes of a file a Range header asks for. parse_range strips the unit, has
 * parse_spec check each range with number(), and then fits a single range to the file's size.
 * Malformed input yields the default RangeRequest, Kind::None, while a well-formed range with
 * nothing in the file yields Unsatisfiable, so syntax is settled before size is looked at.
 */
#include "reconciler/static_server/byte_range.h"

#include <charconv>
#include <optional>

#include "util/text.h"

namespace corvane::static_server {
namespace {

// from_chars reads no sign or space into an unsigned value and reports overflow; the end check
// refuses leftovers, so "+5" and "5x" both fail.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Spec {
  std::optional<std::uint64_t> first, last;  // "a-b", "a-" or "-n" (suffix: last holds n)
};

std::optional<Spec> parse_spec(std::string_view s) {
  s = trim(s);
  std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  Spec spec;
  std::string_view a = s.substr(0, dash), b = s.substr(dash + 1);
  if (!a.empty() && !(spec.first = number(a))) return std::nullopt;
  if (!b.empty() && !(spec.last = number(b))) return std::nullopt;
  if (!spec.first && !spec.last) return std::nullopt;
  if (spec.first && spec.last && *spec.last < *spec.first) return std::nullopt;
  return spec;
}

}  // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  std::string_view set = header.substr(kUnit.size());
  // One bad range makes the whole set ignored: "0-1,9-5" gives None, not Multiple.
  if (set.find(',') != std::string_view::npos) {
    for (std::size_t start = 0;;) {
      std::size_t comma = set.find(',', start);
      if (!parse_spec(set.substr(start, comma == std::string_view::npos ? comma : comma - start))) return {};
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return {RangeRequest::Kind::Multiple};
  }
  auto spec = parse_spec(set);
  if (!spec) return {};
  RangeRequest r{RangeRequest::Kind::Unsatisfiable};
  if (!spec->first) {  // suffix: the last n bytes
    if (*spec->last == 0 || size == 0) return r;
    // With size 100, n = 500 is cut to 100 and gives 0..99.
    std::uint64_t n = std::min(*spec->last, size);
    return {RangeRequest::Kind::Single, size - n, size - 1};
  }
  // This also catches size 0, so size - 1 below cannot wrap.
  if (*spec->first >= size) return r;
  std::uint64_t last = spec->last ? std::min(*spec->last, size - 1) : size - 1;
  return {RangeRequest::Kind::Single, *spec->first, last};
}

}  // namespace corvane::static_server
