/*
 * Keeps header fields as a flat list in insertion order, and works out path, query and body length
 * on demand. Path and query are views, mostly into the request's target, so they must not outlive
 * or span a change of that string.
 */
#include "http_server/http_message.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace corvane::http_server {
namespace {

// The target in origin form: "http://host/p?q" gives "/p?q"; "*" and "/p" are kept.
std::string_view origin_form(std::string_view target) {
  if (target.empty() || target.front() == '/') return target;
  std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return target;
  std::size_t slash = target.find_first_of("/?", scheme + 3);
  if (slash == std::string_view::npos) return "/";
  if (target[slash] == '?') return target.substr(slash);  // path empty; handled as "/"
  return target.substr(slash);
}

}  // namespace

void Headers::add(std::string_view name, std::string value) {
  // Room for a usual answer's or request's fields at once: no regrowth, which moves every entry.
  if (entries_.capacity() == 0) entries_.reserve(kUsualCount);
  entries_.emplace_back(ascii_lower(name), std::move(value));
}

// The name must not view an entry of this list, since remove() would free it before add() reads
// it.
void Headers::set(std::string_view name, std::string value) {
  remove(name);
  add(name, std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return iequals_ascii(e.first, name); });
}

// The pointer is good only until the list next changes.
const std::string* Headers::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (iequals_ascii(e.first, name)) return &e.second;
  }
  return nullptr;
}

std::string_view Request::path() const {
  std::string_view t = origin_form(target);
  std::string_view p = t.substr(0, t.find('?'));
  return p.empty() ? std::string_view("/") : p;
}

std::string_view Request::query() const {
  std::string_view t = origin_form(target);
  std::size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q);
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

const std::string* Response::bytes() const {
  if (const auto* text = std::get_if<std::string>(&body)) return text;
  // Null shared bytes give nullptr too, which body_size() counts as 0.
  if (const auto* shared = std::get_if<SharedBody>(&body)) return shared->bytes.get();
  return nullptr;
}

std::uint64_t Response::body_size() const {
  if (const auto* s = bytes()) return s->size();
  if (const auto* f = std::get_if<FileBody>(&body)) return f->length;
  return 0;
}

Response text_response(int status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  // Tested before the move below empties the body.
  if (!body.empty() && !content_type.empty()) r.headers.set("content-type", std::string(content_type));
  r.body = std::move(body);
  return r;
}

}  // namespace corvane::http_server
