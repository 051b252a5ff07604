/*
 * Turns an Accept-Encoding value into an ordered list of the codings to use. Each element is split
 * into a name and a weight in thousandths, the weights are gathered per coding, and the offered
 * codings with a positive weight are sorted by it. Malformed elements raise no error.
 */
#include "reconciler/static_server/encoding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "util/text.h"

namespace corvane::static_server {
namespace {

// The weight of one "coding;q=x" element, in thousandths; a malformed q counts as 0.
int weight(std::string_view params) {
  int q = 1000;
  while (!params.empty()) {
    std::size_t semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Other parameters are skipped, so an element without a q keeps the full weight of 1000.
    if (p.size() < 2 || std::tolower(static_cast<unsigned char>(p[0])) != 'q' || p[1] != '=') continue;
    double v = 0;
    auto [end, ec] = std::from_chars(p.data() + 2, p.data() + p.size(), v);
    if (ec != std::errc() || end != p.data() + p.size() || v < 0 || v > 1) return 0;
    // Adding 0.5 rounds to the nearest thousandth instead of cutting off: 0.5 gives 500, and
    // 0.0004 gives 0, which means refused.
    q = static_cast<int>(v * 1000 + 0.5);
  }
  return q;
}

}  // namespace

std::string_view encoding_name(Encoding e) { return e == Encoding::Gzip ? "gzip" : "br"; }
std::string_view file_suffix(Encoding e) { return e == Encoding::Gzip ? ".gz" : ".br"; }

std::vector<Encoding> accepted_encodings(std::string_view accept_encoding, std::vector<Encoding> tie_order) {
  std::optional<int> gzip, br, any;
  while (!accept_encoding.empty()) {
    std::size_t comma = accept_encoding.find(',');
    std::string_view element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    std::size_t semi = element.find(';');
    std::string name = ascii_lower(trim(element.substr(0, semi)));
    int q = weight(semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1));
    // A coding listed twice keeps its highest weight, and "x-gzip" counts as gzip.
    if (name == "gzip" || name == "x-gzip")
      gzip = std::max(gzip.value_or(0), q);
    else if (name == "br")
      br = std::max(br.value_or(0), q);
    else if (name == "*")
      any = q;
  }
  auto weight_of = [&](Encoding e) {
    const auto& w = e == Encoding::Gzip ? gzip : br;
    // An explicit zero wins over the wildcard: "gzip;q=0, *" refuses gzip and gives Brotli 1000.
    return w ? *w : any.value_or(0);
  };
  std::vector<Encoding> out;
  for (Encoding e : tie_order) {
    if (weight_of(e) > 0) out.push_back(e);
  }
  // The sort must be stable, or codings of equal weight could lose the caller's order.
  std::stable_sort(out.begin(), out.end(), [&](Encoding a, Encoding b) { return weight_of(a) > weight_of(b); });
  return out;
}

bool accepts_a_coding(const std::string* accept_encoding) {
  return accept_encoding != nullptr &&
         !accepted_encodings(*accept_encoding, {Encoding::Gzip, Encoding::Brotli}).empty();
}

}  // namespace corvane::static_server
