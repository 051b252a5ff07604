// Plain directory serving: GET and HEAD of the files inside the content directory, with
// percent-decoding, Last-Modified and conditional requests, one byte range, precompressed ".br" and
// ".gz" siblings, index.html for directories and a 307 to the trailing "/" of a directory path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/static_server/content_root.h"
#include "reconciler/static_server/http_message.h"

namespace corvane::static_server {

class DirectoryService {
 public:
  explicit DirectoryService(std::shared_ptr<const ContentRoot> root) : root_(std::move(root)) {}

  // `path` is the request path with the mount path removed; the request gives the method, the
  // headers and the full path for redirects.
  Response handle(const Request& request, std::string_view path) const;

 private:
  // `entry` is what `relative` names (looked up by the caller).
  Response serve_file(const Request& request, const std::string& relative,
                      std::optional<ContentRoot::Entry> entry) const;

  std::shared_ptr<const ContentRoot> root_;
};

}  // namespace corvane::static_server
