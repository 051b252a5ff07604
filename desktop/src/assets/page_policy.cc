#include "assets/page_policy.h"

#include "util/text.h"

namespace corvane::desktop {

std::optional<std::string> page_policy(const std::optional<std::string>& configured,
                                       const EmbeddedAssetTable& table, std::string_view page) {
  if (!configured) return std::nullopt;
  std::string out;
  for (std::string_view directive : split(*configured, ';')) {
    std::string text(trim(directive));
    if (text.empty()) continue;
    const std::string_view name = std::string_view(text).substr(0, text.find(' '));
    if (iequals_ascii(name, "script-src")) {
      const std::vector<std::string_view> sources = split(text, ' ');
      for (std::string_view hash : table.csp_hashes(page)) {
        bool present = false;
        for (std::string_view s : sources) present = present || s == hash;
        if (!present) text += " " + std::string(hash);
      }
    }
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

}  // namespace corvane::desktop
