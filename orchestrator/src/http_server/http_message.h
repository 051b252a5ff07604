// The request and response of the HTTP server core, independent of the wire protocol.
//
// The HTTP/1.1 and HTTP/2 sessions translate to and from these; handlers (the static file router,
// the control API) see nothing else. Header names are stored in lower case; lookups ignore case.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http_server/byte_budget.h"

namespace corvane::http_server {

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
  static constexpr std::size_t kUsualCount = 8;

  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // the request target as received, e.g. "/a/b?x=1"
  Headers headers;
  std::string body;              // the request body, when the server collects bodies (see ServerOptions)
  bool body_too_large = false;   // the body passed the server's body limit and was not kept
  std::uint64_t connection = 0;  // the connection it came on, unique in this process
  // The body's bytes in the server's body budget (when it has one), given back with the request.
  std::shared_ptr<ByteBudget::Lease> body_lease;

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

// A body made while it is sent (say, a file compressed on the fly), one piece at a time. next()
// runs on the server's blocking executor, one call at a time.
class BodyPieces {
 public:
  virtual ~BodyPieces() = default;
  // The next piece; empty only once finished(); nullopt on an error (the connection then closes).
  virtual std::optional<std::string> next() = 0;
  virtual bool finished() const = 0;
};

// A body whose length is known only once it is sent, piece by piece. The answer to a HEAD may
// carry one without a reader: it tells only that the GET's body would be streamed.
struct StreamedBody {
  std::shared_ptr<BodyPieces> reader;
};

// Bytes that many answers send as they are (a page built once), shared and never copied.
struct SharedBody {
  std::shared_ptr<const std::string> bytes;
};

struct Response {
  int status = 200;
  Headers headers;
  std::variant<std::string, FileBody, StreamedBody, SharedBody> body;

  // The body's length; 0 for a streamed body, whose length is not known in advance.
  std::uint64_t body_size() const;
  bool streamed() const { return std::holds_alternative<StreamedBody>(body); }
  bool has_file_body() const { return std::holds_alternative<FileBody>(body); }
  // The bytes of a body held in memory (a text or a shared one), else nullptr.
  const std::string* bytes() const;
};

// A response with a text body and, when the body is not empty, this content type.
Response text_response(int status, std::string body, std::string_view content_type = {});

}  // namespace corvane::http_server
