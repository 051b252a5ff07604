/*
 * Finishes an answer in place: first the cache header, then compression if the size, headers, type
 * and Accept-Encoding allow it. Each failed check returns early and leaves the body as it was, so
 * the coding headers change only once a new body is set.
 */
#include "reconciler/static_server/response_layers.h"

#include <string>

#include "reconciler/static_server/compression_budget.h"
#include "reconciler/static_server/compressor.h"
#include "reconciler/static_server/encoding.h"

namespace corvane::static_server {
namespace {

constexpr std::uint64_t kMinimumSize = 32;

bool compressible_type(std::string_view type) {
  if (type.starts_with("application/grpc")) return false;
  if (type.starts_with("text/event-stream")) return false;
  if (type.starts_with("image/")) return type.starts_with("image/svg+xml");
  return true;
}

}  // namespace

void add_cache_header(Response& response) {
  if (response.headers.contains("cache-control")) return;
  response.headers.set("cache-control", response.status >= 400 ? kNoCache : kCacheControl);
}

void compress_response(const Request& request, Response& response) {
  // Both limits are inclusive: 32 bytes are compressed, 31 are not.
  if (response.body_size() < kMinimumSize || response.body_size() > kMaxCompressedInput) return;
  if (response.headers.contains("content-encoding") || response.headers.contains("content-range")) return;
  const std::string* type = response.headers.find("content-type");
  // An answer without a content type counts as compressible.
  if (type && !compressible_type(*type)) return;
  // Set before Accept-Encoding is read, so that caches also learn from an uncompressed answer that
  // the coding depends on the request.
  if (!response.headers.contains("vary")) response.headers.set("vary", "accept-encoding");

  const std::string* accept = request.headers.find("accept-encoding");
  if (accept == nullptr) return;
  auto accepted = accepted_encodings(*accept, {Encoding::Gzip, Encoding::Brotli});
  if (accepted.empty()) return;
  if (std::holds_alternative<SharedBody>(response.body)) return;  // shared bytes are sent as they are
  Encoding encoding = accepted.front();
  if (const auto* text = std::get_if<std::string>(&response.body)) {
    auto compressed = compress(encoding, *text);
    if (!compressed) return;  // sent uncompressed
    response.body = std::move(*compressed);
  } else if (request.method == "HEAD") {
    response.body = StreamedBody{};
  } else {
    auto lease = compression_budget().take(request.connection, compression_cost(encoding));
    if (!lease) return;  // sent uncompressed
    // The body must be a FileBody by now, as std::get throws on anything else. The lease moves
    // into the reader instead of ending with this function.
    auto reader = std::make_shared<CompressingReader>(encoding, std::get<FileBody>(response.body), std::move(lease));
    response.body = StreamedBody{std::move(reader)};
  }
  response.headers.set("content-encoding", std::string(encoding_name(encoding)));
  // Ranges and length described the uncompressed bytes, so they would be wrong for the new body.
  response.headers.remove("accept-ranges");
  response.headers.remove("content-length");
}

void apply_response_layers(const Request& request, Response& response) {
  add_cache_header(response);
  compress_response(request, response);
}

}  // namespace corvane::static_server
