/*
 * Picks a media type for a path or file name from two separate constant tables. The single-page
 * lookup compares whole endings, dot included, while the directory lookup cuts off the
 * directories, lower-cases the extension and binary-searches a sorted table. Both fall back to
 * application/octet-stream when nothing matches. The returned views point at string literals, so
 * callers may hold them for as long as the program runs.
 */
#include "reconciler/static_server/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "util/text.h"

namespace corvane::static_server {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// No ending here is the tail of another ("data.json" does not end in ".js"), so the order of the
// rows cannot change the answer.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSpaTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "application/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".txt", "text/plain"},
}};

// Sorted by extension for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kTypes{{
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"cjs", "application/javascript"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"eot", "application/vnd.ms-fontobject"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
}};
// guess_content_type's binary search needs this order; a row put in the wrong place stops the
// build instead of hiding some extensions.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

}  // namespace

std::string_view spa_content_type(std::string_view request_path) {
  for (const auto& [ending, type] : kSpaTypes) {
    if (request_path.ends_with(ending)) return type;
  }
  return kOctetStream;
}

std::string_view guess_content_type(std::string_view file_name) {
  std::size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  std::size_t dot = file_name.rfind('.');
  // A dot at position 0 starts a hidden name such as ".hidden", not an extension. Cutting at the
  // slash first keeps "dir.d/file" from yielding "d/file".
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  const std::string ext = ascii_lower(file_name.substr(dot + 1));
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), ext,
                             [](const auto& entry, const std::string& e) { return entry.first < e; });
  // lower_bound only finds the first entry not less than ext: "unknownext" lands on "wasm", and
  // this comparison turns it away.
  if (it == kTypes.end() || it->first != ext) return kOctetStream;
  return it->second;
}

}  // namespace corvane::static_server
