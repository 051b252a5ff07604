// Plain directory serving: GET and HEAD of the files inside the content directory, with
// percent-decoding, Last-Modified and conditional requests, one byte range, precompressed ".br" and
// ".gz" siblings, index.html for directories (with Cache-Control "no-cache": it changes under the
// directory's name) and a 307 to the trailing "/" of a directory path.
// A Range is honoured only without If-Range, or when If-Range is a date equal to Last-Modified
// (the server gives no entity tags, so an entity tag never matches).
// A request that allows no gzip or Brotli coding of a small file is answered from the bytes the
// content root keeps (ContentRoot::lookup_bytes); the answer is the same as from the file.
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
  // `mount_path` is where the content sits in the URL space ("/", "/app"); redirects are built on it.
  DirectoryService(std::shared_ptr<const ContentRoot> root, std::string mount_path);

  // `path` is the request path with the mount path removed; the request gives the method, the
  // headers and the query kept by redirects. A redirect's Location is the mount path and the
  // normalised path, percent-encoded, so "//sub" gives "/sub/" and never names another host.
  Response handle(const Request& request, std::string_view path) const;

 private:
  // `entry` is what `relative` names (looked up by the caller).
  Response serve_file(const Request& request, const std::string& relative,
                      std::optional<ContentRoot::Entry> entry) const;

  std::shared_ptr<const ContentRoot> root_;
  std::string mount_base_;  // the mount path without its trailing "/"
};

}  // namespace corvane::static_server
