// How a request of the web view finds its asset: exact files first, then the page shell, so that a
// client-side route ("/settings") reloads into the front end, which shows the route itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.h"

namespace corvane::desktop {

// The request path as the shell should look it up: one trailing "/" removed, the rest
// percent-decoded ("%zz" and a lone "%" kept as they are, "%00" decoded to a NUL byte) and then read
// as UTF-8 with each invalid sequence replaced by U+FFFD. An empty result becomes "index.html";
// otherwise one leading "/" is dropped.
std::string request_lookup_name(std::string_view request_path);

struct ResolvedAsset {
  std::string path;  // the table key that answered: "/" + name, + ".html", + "/index.html", or "/index.html"
  std::string bytes;
  std::string_view content_type;
};

// The asset for `request_path` (the URL's path, without query or fragment): "/" + name, else that
// key + ".html", else that key + "/index.html", else "/index.html". nullopt only when even the page
// shell is absent.
std::optional<ResolvedAsset> resolve_request(const EmbeddedAssetTable& table, std::string_view request_path);

// The content type of a table key by its extension: "text/html" (.html), "text/javascript" (.js,
// .mjs), "text/css", "application/json" (.json, .map), "image/png", "image/x-icon" (.ico),
// "image/svg+xml", "text/plain" (.txt), "font/woff2", "font/woff"; else
// "application/octet-stream". Extensions compare without regard to letter case.
std::string_view asset_content_type(std::string_view path);

}  // namespace corvane::desktop
