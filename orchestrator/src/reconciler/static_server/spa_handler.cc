/*
 * Answers a path in up to three steps: the file or directory index it names, then the root index
 * page, then a plain 404. The candidate step reports each of its failures as an empty optional, so
 * a refused path, a missing file and a failed read all end at the root index.
 */
#include "reconciler/static_server/spa_handler.h"

#include <string>

#include "reconciler/static_server/cache_control.h"
#include "reconciler/static_server/content_type.h"
#include "util/utf8.h"

namespace corvane::static_server {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kIndex = "index.html";

// Compares whole segments, so "a/../b" is caught while "a..b" and "..." pass.
bool has_parent_segment(std::string_view relative) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = relative.find('/', start);
    std::string_view segment = relative.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// The whole file as an HTML page, when it can be read and is valid UTF-8.
std::optional<Response> html_page(const ContentRoot& root, const std::string& relative) {
  auto entry = root.lookup(relative);
  if (!entry || !entry->is_regular()) return std::nullopt;
  auto text = read_whole(*entry->file);
  // The header set below declares UTF-8, so a page in other bytes counts as absent.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  Response r;
  r.headers.set("content-type", std::string(kHtml));
  r.body = std::move(*text);
  return r;
}

}  // namespace

Response SpaHandler::handle(std::string_view path) const {
  if (auto answer = serve_candidate(path)) return std::move(*answer);
  return serve_root_index();
}

std::optional<Response> SpaHandler::serve_candidate(std::string_view path) const {
  std::string_view relative = path;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  if (relative.empty() || has_parent_segment(relative)) return std::nullopt;
  auto entry = root_->lookup(relative);
  if (!entry) return std::nullopt;
  if (entry->is_directory()) {
    std::string index(relative);
    // Both "assets" and "assets/" become "assets/index.html".
    if (!index.ends_with('/')) index += '/';
    auto page = html_page(*root_, index + std::string(kIndex));
    if (page) mark_no_cache(*page);
    // An empty page here sends the caller on to the root index, so a directory without a usable
    // index still loads the application.
    return page;
  }
  auto bytes = read_whole(*entry->file);
  if (!bytes) return std::nullopt;
  Response r;
  // The type comes from the path and the body goes out unchecked, so files that are not text pass
  // unchanged.
  r.headers.set("content-type", std::string(spa_content_type(path)));
  r.body = std::move(*bytes);
  return r;
}

Response SpaHandler::serve_root_index() const {
  if (auto page = html_page(*root_, std::string(kIndex))) {
    mark_no_cache(*page);
    return std::move(*page);
  }
  return text_response(404, "Not found", "text/plain; charset=utf-8");
}

}  // namespace corvane::static_server
