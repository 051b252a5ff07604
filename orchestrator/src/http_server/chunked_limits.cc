#include "http_server/chunked_limits.h"

namespace corvane::http_server {

bool chunk_framing_too_long(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);  // the end of the previous chunk's data
  const std::size_t line_end = pending.substr(0, kChunkLineLimit + 2).find("\r\n");
  if (line_end == std::string_view::npos) return pending.size() > kChunkLineLimit;
  // A whole chunk line left unparsed is the last chunk's, waiting for the end of the trailers.
  return pending.size() - (line_end + 2) > kTrailerLimit;
}

}  // namespace corvane::http_server
