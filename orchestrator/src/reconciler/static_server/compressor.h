// Whole-body gzip and Brotli compression at fast levels, for answers made on the fly (gzip 5,
// Brotli 5: a few times faster than the defaults for a few percent more bytes). Precompressed
// files beside the content keep whatever level they were made with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reconciler/static_server/encoding.h"
#include "reconciler/static_server/http_message.h"

namespace corvane::static_server {

// Compresses bytes; nullopt when the encoder fails.
std::optional<std::string> compress(Encoding encoding, std::string_view bytes);

// Compresses a byte range of an open file, reading it in pieces; nullopt on a read or encoder error.
std::optional<std::string> compress(Encoding encoding, const FileBody& body);

// Decompression, for tests and clients of our own; nullopt on corrupt input.
std::optional<std::string> decompress(Encoding encoding, std::string_view bytes);

}  // namespace corvane::static_server
