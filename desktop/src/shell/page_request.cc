/*
 * Decides which addresses belong to the application and builds the answer for each request. One
 * prefix test serves navigation, blob addresses and page requests alike, and both kinds of answer
 * carry a policy.
 */
#include "shell/page_request.h"

#include "assets/page_policy.h"
#include "assets/request_resolution.h"

namespace corvane::desktop {

bool navigation_allowed(std::string_view uri) { return uri.starts_with(kPageRoot); }

bool is_page_blob(std::string_view uri) { return uri.starts_with("blob:") && navigation_allowed(uri.substr(5)); }

PageResponse answer_page_request(const EmbeddedAssetTable& table, const std::optional<std::string>& configured_csp,
                                 std::string_view uri, std::span<const std::string> connect_sources) {
  PageResponse response;
  if (navigation_allowed(uri)) {
    std::string_view path = uri.substr(kPageOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (auto asset = resolve_request(table, path)) {
      response.content_security_policy = page_policy(configured_csp, table, asset->path, connect_sources);
      response.content_type = std::string(asset->content_type);
      response.body = std::move(asset->bytes);
      return response;
    }
  }
  // No asset was found, so the policy is made for the page shell's path.
  response.content_security_policy = page_policy(configured_csp, table, "/index.html", connect_sources);
  response.status = 404;
  response.content_type = "text/plain";
  response.body = "Not Found";
  return response;
}

}  // namespace corvane::desktop
