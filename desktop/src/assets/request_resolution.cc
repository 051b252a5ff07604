/*
 * Turns a request path into table keys and returns the first that yields a file. The name is
 * normalised once, the candidates are tried from most to least exact, and the content type comes
 * from the key that answered: "/about" served by "/about.html" is "text/html".
 */
#include "assets/request_resolution.h"

#include <array>
#include <utility>

#include "util/percent_decode.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::desktop {

std::string request_lookup_name(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Escapes are decoded before the UTF-8 check because several of them can form one character, as
  // "%C3%9C" does.
  std::string name = utf8_lossy(percent_decode_lenient(request_path));
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

std::optional<ResolvedAsset> resolve_request(const EmbeddedAssetTable& table, std::string_view request_path) {
  std::string key(1, '/');
  key.append(request_lookup_name(request_path));
  // An entry that fails to decompress counts as a miss, so the search moves on to the next
  // candidate.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = table.get(candidate)) {
      // Taken before `candidate` is moved from; the view refers to constant text and not to the
      // key.
      const std::string_view type = asset_content_type(candidate);
      return ResolvedAsset{std::move(candidate), std::move(*bytes), type};
    }
  }
  return std::nullopt;
}

std::string_view asset_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/dir.d/noext" the dot is at 4 and the
  // slash at 6, so there is no extension.
  if (dot == path.npos || (slash != path.npos && dot < slash)) return "application/octet-stream";
  const std::string extension = ascii_lower(path.substr(dot));
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace corvane::desktop
