/*
 * Answers GET and HEAD from a content root. The handler checks the method, reduces the path to a
 * relative name and looks it up, then refuses, redirects, or hands the entry to serve_file. There
 * a precompressed sibling is chosen first, so that the time, size and range used afterwards belong
 * to the bytes that are sent. Conditional headers come before the range, and the body is either a
 * span of the open file or bytes kept by the root.
 */
#include "reconciler/static_server/directory_service.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "reconciler/static_server/byte_range.h"
#include "reconciler/static_server/cache_control.h"
#include "reconciler/static_server/content_type.h"
#include "reconciler/static_server/encoding.h"
#include "http_server/http_date.h"
#include "util/percent_decode.h"
#include "util/text.h"

namespace corvane::static_server {

using http_server::format_http_date;
using http_server::parse_http_date;
namespace {

// The decoded path as a relative path of plain names ("a/b"), or nullopt when a component is
// ".", "..", or holds a NUL byte. Empty components are dropped.
std::optional<std::string> plain_relative_path(std::string_view decoded) {
  std::string out;
  // Splitting and rejoining normalises the path: "//a//b/" becomes "a/b", and "/" becomes an empty
  // string, which still counts as a valid name (the root itself).
  for (std::string_view name : split(decoded, '/')) {
    if (name.empty()) continue;
    // This must see decoded text: "%2e%2e" is recognised as ".." only after decoding.
    if (name == "." || name == ".." || name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

// Percent-encodes what a path segment may not hold as it is; "/" stays.
std::string percent_encode_path(std::string_view path) {
  constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    // The unsigned value is needed because std::isalnum is undefined for negative chars and the
    // shift must give an index from 0 to 15. A space (0x20) becomes "%20".
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

// True when the request's If-Range (if any) lets its Range apply.
bool if_range_allows(const Request& request, std::int64_t mtime) {
  const std::string* h = request.headers.find("if-range");
  if (h == nullptr) return true;
  // An entity tag does not parse as a date, so it yields false and the caller sends the whole file
  // instead of the range.
  auto date = parse_http_date(*h);
  return date && *date == mtime;
}

Response empty(int status) {
  Response r;
  r.status = status;
  return r;
}

}  // namespace

// A mount path of "/" becomes empty and "/app/" becomes "/app", so a redirect can add its own "/"
// without doubling it.
DirectoryService::DirectoryService(std::shared_ptr<const ContentRoot> root, std::string mount_path)
    : root_(std::move(root)), mount_base_(std::move(mount_path)) {
  while (!mount_base_.empty() && mount_base_.back() == '/') mount_base_.pop_back();
}

Response DirectoryService::handle(const Request& request, std::string_view path) const {
  if (request.method != "GET" && request.method != "HEAD") {
    Response r = empty(405);
    r.headers.set("allow", "GET,HEAD");
    return r;
  }
  auto decoded = percent_decode(path);
  // A failed decoding and a forbidden component both end as nullopt, so they get the same 404 as a
  // missing file.
  auto relative = decoded ? plain_relative_path(*decoded) : std::nullopt;
  if (!relative) return empty(404);
  // An answer that no content coding can change is made from the bytes of a small file, which the
  // content root keeps; the others need the open file (siblings, compression on the fly).
  const bool plain = !accepts_a_coding(request.headers.find("accept-encoding"));
  const auto lookup = [&](const std::string& name) { return plain ? root_->lookup_bytes(name) : root_->lookup(name); };
  auto entry = lookup(*relative);
  if (!entry) return empty(404);
  // The trailing slash has to be read from the decoded path, since the relative name has already
  // lost it.
  const bool slash = decoded->ends_with('/');
  if (entry->is_regular()) return slash ? empty(404) : serve_file(request, *relative, std::move(entry));
  if (!slash) {
    Response r = empty(307);
    // The location uses the normalised name, encoded again because it was decoded above; the query
    // brings its own "?".
    r.headers.set("location", mount_base_ + "/" + percent_encode_path(*relative) + "/" + std::string(request.query()));
    return r;
  }
  const std::string index = relative->empty() ? std::string("index.html") : *relative + "/index.html";
  // Without an index page the lookup gives nothing and serve_file answers 404; no listing is made.
  Response page = serve_file(request, index, lookup(index));
  mark_no_cache(page);  // the directory's page changes under the directory's name
  return page;
}

Response DirectoryService::serve_file(const Request& request, const std::string& relative,
                                      std::optional<ContentRoot::Entry> entry) const {
  if (!entry || !entry->is_regular()) return empty(404);

  Response r;
  if (const std::string* accept = request.headers.find("accept-encoding")) {
    // Brotli comes first in the tie order, so "gzip, br" picks the .br sibling. An entry looked up
    // by bytes is not replaced here, because that lookup is used only when this list is empty.
    for (Encoding e : accepted_encodings(*accept, {Encoding::Brotli, Encoding::Gzip})) {
      auto sibling = root_->lookup(relative + std::string(file_suffix(e)));
      if (sibling && sibling->is_regular()) {
        entry = std::move(sibling);
        r.headers.set("content-encoding", std::string(encoding_name(e)));
        r.headers.set("vary", "accept-encoding");
        break;
      }
    }
  }

  // Only whole seconds count, as HTTP dates carry no fractions; a fraction would make a file look
  // newer than its own Last-Modified.
  const std::int64_t mtime = entry->info.st_mtim.tv_sec;
  if (const std::string* h = request.headers.find("if-unmodified-since")) {
    auto since = parse_http_date(*h);
    if (since && mtime > *since) return empty(412);
  }
  if (const std::string* h = request.headers.find("if-modified-since")) {
    auto since = parse_http_date(*h);
    // A date that does not parse is ignored, and one equal to the file's time counts as
    // unmodified.
    if (since && mtime <= *since) {
      Response nm = empty(304);
      nm.headers.set("last-modified", format_http_date(mtime));
      return nm;
    }
  }

  const auto size = static_cast<std::uint64_t>(entry->info.st_size);
  RangeRequest range;
  const std::string* range_header = request.headers.find("range");
  if (range_header && if_range_allows(request, mtime)) range = parse_range(*range_header, size);
  if (range.kind == RangeRequest::Kind::Multiple) {
    return text_response(416, "Cannot serve multipart range requests", "text/plain; charset=utf-8");
  }
  if (range.kind == RangeRequest::Kind::Unsatisfiable) {
    Response un = empty(416);
    un.headers.set("content-range", "bytes */" + std::to_string(size));
    return un;
  }

  // The type follows the requested name, not the sibling's, so app.js sent from app.js.gz stays
  // JavaScript.
  r.headers.set("content-type", std::string(guess_content_type(relative)));
  r.headers.set("last-modified", format_http_date(mtime));
  r.headers.set("accept-ranges", "bytes");
  FileBody body{entry->file, 0, size};
  if (range.kind == RangeRequest::Kind::Single) {
    r.status = 206;
    body.offset = range.first;
    // Both ends are inclusive: bytes 2-4 give 4 - 2 + 1 = 3.
    body.length = range.last - range.first + 1;
    r.headers.set("content-range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                       std::to_string(size));
  }
  // Status 206 is set only in the single-range branch above, so it tells below whether to cut the
  // kept bytes or hand them over whole.
  if (!entry->bytes) {
    r.body = std::move(body);
  } else if (r.status == 206) {
    r.body = entry->bytes->substr(body.offset, body.length);
  } else {
    r.body = SharedBody{std::move(entry->bytes)};
  }
  return r;
}

}  // namespace corvane::static_server
