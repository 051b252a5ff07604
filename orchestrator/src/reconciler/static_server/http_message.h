// The request and response of the static file server, independent of the wire protocol.
//
// The HTTP/1.1 and HTTP/2 sessions translate to and from these; the router, the file handlers and
// the response layers see nothing else. Header names are stored in lower case; lookups ignore case.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::static_server {

class Headers {
 public:
  // Adds a header (the name is lower-cased); an existing header of that name is kept.
  void add(std::string_view name, std::string value);
  // Replaces every header of that name with one of this value.
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);
  // The first value of that name, or nullptr.
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // the request target as received, e.g. "/a/b?x=1"
  Headers headers;

  // The path of the target (origin form; an absolute-form target loses its scheme and authority),
  // without the query, not percent-decoded.
  std::string_view path() const;
  // The query with its leading "?", or empty.
  std::string_view query() const;
};

// An open regular file, shared by every response that sends part of it.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A byte range of an open file, streamed by the session.
struct FileBody {
  std::shared_ptr<OpenFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class CompressingReader;

// A file range compressed on the fly: its length is known only once it is sent, piece by piece.
struct CompressedBody {
  std::shared_ptr<CompressingReader> reader;
};

struct Response {
  int status = 200;
  Headers headers;
  std::variant<std::string, FileBody, CompressedBody> body;

  // The body's length; 0 for a compressed body, whose length is not known in advance.
  std::uint64_t body_size() const;
  bool streamed() const { return std::holds_alternative<CompressedBody>(body); }
  bool has_file_body() const { return std::holds_alternative<FileBody>(body); }
};

// A response with a text body and, when the body is not empty, this content type.
Response text_response(int status, std::string body, std::string_view content_type = {});

}  // namespace corvane::static_server
