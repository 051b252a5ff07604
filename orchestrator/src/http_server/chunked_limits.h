// Bounds of the chunked framing of a request body: a chunk line (the size and its extensions), the
// extensions of all chunks of one request, and the trailer section. A request past one of them
// is answered 400, so framing alone can hold no more than a few KiB of a connection's memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::http_server {

inline constexpr std::size_t kChunkLineLimit = 4096;
inline constexpr std::size_t kChunkExtensionsLimit = 16384;  // all chunks of one request
inline constexpr std::size_t kTrailerLimit = 16384;

// True when `pending`, the bytes of a chunked body that the parser holds unparsed (the chunk line
// or trailer section it waits to see end), is already past the bounds: a chunk line longer than
// kChunkLineLimit, or trailers longer than kTrailerLimit after the last chunk's line.
bool chunk_framing_too_long(std::string_view pending);

}  // namespace corvane::http_server
