// The layers every answer of a static server passes, whatever produced it.
#pragma once

#include "reconciler/static_server/cache_control.h"
#include "reconciler/static_server/http_message.h"

namespace corvane::static_server {

// Adds Cache-Control unless the response has one: "no-cache" to an error answer (status 400 and
// up), "public, max-age=31536000, immutable" to the others.
void add_cache_header(Response& response);

// Compresses the body with gzip or Brotli, whichever the request's Accept-Encoding prefers (gzip
// when they weigh the same), at fast levels, unless the body is under 32 bytes or over
// kMaxCompressedInput, the content type is application/grpc…, image/… (but image/svg+xml), or
// text/event-stream, or the response already carries Content-Encoding or Content-Range. A body
// that could be compressed gets "Vary: accept-encoding". A text body is compressed here; a file
// body becomes a StreamedBody, which the session compresses piece by piece as it sends it,
// unless the compression budget (compression_budget.h) is spent: then it is sent as it is. The
// answer to a HEAD gets the GET's headers: its file body becomes a StreamedBody without a reader
// (nothing is compressed for a body that is never sent).
inline constexpr std::uint64_t kMaxCompressedInput = std::uint64_t{8} << 20;
void compress_response(const Request& request, Response& response);

// Both, in their order: the cache header inside, compression outside.
void apply_response_layers(const Request& request, Response& response);

}  // namespace corvane::static_server
