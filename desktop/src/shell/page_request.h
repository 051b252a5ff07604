// What the window's web view may load and what it is answered: the application's pages come from
// the embedded asset table under one origin, and nothing outside that origin is ever shown.
//
// Pure functions of constant data: safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_table.h"

namespace corvane::desktop {

// The scheme of the application's own pages, and the one address under which they are served.
inline constexpr std::string_view kPageScheme = "corvane";
inline constexpr std::string_view kPageOrigin = "corvane://localhost";
inline constexpr std::string_view kPageRoot = "corvane://localhost/";

// True only for an address under kPageRoot (the root itself included); every other navigation of
// the web view, top level or in a frame, is refused.
bool navigation_allowed(std::string_view uri);

// True for an object address that one of the application's own pages made ("blob:" followed by an
// address under kPageRoot). Such an address is never shown: a navigation to it is a download (a
// file the page offers for saving), which is saved as download_name.h says.
bool is_page_blob(std::string_view uri);

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // sent as Content-Security-Policy when set
};

// The answer to a request of the web view for `uri`: an address under kPageRoot is resolved in
// `table` (its path without query or fragment) and answered 200 with the asset's type; when not
// even the page shell is there, 404 "text/plain" "Not Found". Any other address is 404 as well.
// Every answer carries the page policy (`configured_csp` with the table's script hashes and
// `connect_sources` among its connection sources, page_policy.h).
PageResponse answer_page_request(const EmbeddedAssetTable& table, const std::optional<std::string>& configured_csp,
                                 std::string_view uri, std::span<const std::string> connect_sources = {});

}  // namespace corvane::desktop
