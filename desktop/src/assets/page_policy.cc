/*
 * Rebuilds a configured policy directive by directive: it splits at semicolons, trims each piece,
 * drops empty ones, extends the script and connection directives and joins the result with "; ".
 * Spacing is thus normalised even where no source is added.
 */
#include "assets/page_policy.h"

#include <algorithm>

#include "util/text.h"

namespace corvane::desktop {
namespace {

// `text` (a directive) with each of `sources` that it does not name yet added at its end.
template <class Sources>
void add_sources(std::string& text, const Sources& sources) {
  // These views point into `text`, so additions collect in `added` and are appended after the last
  // comparison; growing `text` inside the loop could leave the views dangling.
  const std::vector<std::string_view> named = split(text, ' ');
  std::string added;
  for (std::string_view source : sources) {
    if (std::find(named.begin(), named.end(), source) == named.end()) added.append(1, ' ').append(source);
  }
  text += added;
}

}  // namespace

std::optional<std::string> page_policy(const std::optional<std::string>& configured, const EmbeddedAssetTable& table,
                                       std::string_view page, std::span<const std::string> connect_sources) {
  if (!configured) return std::nullopt;
  std::string out;
  for (std::string_view directive : split(*configured, ';')) {
    std::string text(trim(directive));
    if (text.empty()) continue;
    const std::string_view name = std::string_view(text).substr(0, text.find(' '));
    if (iequals_ascii(name, "script-src")) add_sources(text, table.csp_hashes(page));
    if (iequals_ascii(name, "connect-src")) add_sources(text, connect_sources);
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

}  // namespace corvane::desktop
