// The single-page-application handler: a path that names a file inside the content directory gets
// that file's bytes; any other path gets the content directory's index.html, so client-side routes
// load the application. Every method is answered alike; the path is used without percent-decoding.
// An index page answered for a path other than its own carries Cache-Control "no-cache": it
// changes under that path when the bundle changes.
#pragma once

#include <memory>
#include <string_view>

#include "reconciler/static_server/content_root.h"
#include "reconciler/static_server/http_message.h"

namespace corvane::static_server {

class SpaHandler {
 public:
  explicit SpaHandler(std::shared_ptr<const ContentRoot> root) : root_(std::move(root)) {}

  // `path` is the request path with the mount path removed.
  Response handle(std::string_view path) const;

 private:
  std::optional<Response> serve_candidate(std::string_view path) const;
  Response serve_root_index() const;

  std::shared_ptr<const ContentRoot> root_;
};

}  // namespace corvane::static_server
