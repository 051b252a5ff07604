/*
 * Turns a request's query string into optional 64-bit numbers. Both public readers pass their key
 * names to read_fields, which splits and decodes the pairs and lets parse_u64 judge each value.
 * The results come back by key position, so the order of the names given must match the order of
 * the struct's members. The first fault becomes a 400 answer and nothing read so far is returned.
 */
#include "api/query.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "util/percent_decode.h"
#include "util/text.h"

namespace corvane::api {

namespace {

constexpr std::string_view kPrefix = "Failed to deserialize query string: ";

std::string form_decode(std::string_view piece) {
  std::string plus_as_blank(piece);
  // Blanks are put in before percent decoding, so an escaped plus survives: "a+b%2Bc" becomes "a
  // b+c".
  for (char& c : plus_as_blank) {
    if (c == '+') c = ' ';
  }
  return percent_decode_lenient(plus_as_blank);
}

// An optional "+" and decimal digits, within 64 bits; else the reason.
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // The sign arrives here only if sent as "%2B"; a raw "+5" has become " 5" and fails the digit
  // check.
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected("invalid digit found in string");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Only digits are left, so a failure means overflow, as with 18446744073709551616.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected("number too large to fit in target type");
  }
  return value;
}

// Reads the given keys in the order of the pairs; the first fault ends the reading.
template <std::size_t N>
std::expected<std::array<std::optional<std::uint64_t>, N>, Response> read_fields(
    const Request& request, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<std::uint64_t>, N> values;
  std::string_view query = request.query();
  if (!query.empty()) query.remove_prefix(1);  // the "?"
  for (std::string_view pair : split(query, '&')) {
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Without "=", eq is npos and the whole pair is the key. Keys are compared decoded, so
    // "li%6Dit" repeats "limit".
    const std::string key = form_decode(pair.substr(0, eq));
    for (std::size_t i = 0; i < N; ++i) {
      if (key != keys[i]) continue;
      if (values[i]) return std::unexpected(text_answer(400, std::string(kPrefix) + "duplicate field `" + key + "`"));
      auto value = parse_u64(eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1)));
      if (!value) return std::unexpected(text_answer(400, std::string(kPrefix) + value.error()));
      values[i] = *value;
    }
  }
  return values;
}

}  // namespace

std::expected<PaginationQuery, Response> read_pagination_query(const Request& request) {
  auto fields = read_fields<2>(request, {"limit", "offset"});
  if (!fields) return std::unexpected(std::move(fields.error()));
  return PaginationQuery{(*fields)[0], (*fields)[1]};
}

std::expected<LogsQuery, Response> read_logs_query(const Request& request) {
  auto fields = read_fields<1>(request, {"lines"});
  if (!fields) return std::unexpected(std::move(fields.error()));
  return LogsQuery{(*fields)[0]};
}

}  // namespace corvane::api
