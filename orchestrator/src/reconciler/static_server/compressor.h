// Gzip and Brotli compression at fast levels, for answers made on the fly (gzip 5,
// Brotli 5 with a 256 KiB window: a few times faster than the defaults for a few percent more
// bytes, and a few megabytes per encoder instead of tens). Precompressed files beside the content
// keep whatever level they were made with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/static_server/encoding.h"
#include "reconciler/static_server/http_message.h"

namespace corvane::static_server {

// Compresses bytes; nullopt when the encoder fails.
std::optional<std::string> compress(Encoding encoding, std::string_view bytes);

// About the memory that one CompressingReader of this encoding holds while it works.
std::uint64_t compression_cost(Encoding encoding);

// Compresses a byte range of an open file piece by piece, so that an answer can be sent while it
// is made and left unfinished when nobody wants the rest: every piece of input gives output (the
// encoder is flushed). One caller at a time. The reader keeps `lease` (its memory in a budget)
// until it is destroyed.
class CompressingReader : public http_server::BodyPieces {
 public:
  CompressingReader(Encoding encoding, FileBody body, std::unique_ptr<http_server::ByteBudget::Lease> lease = nullptr);
  ~CompressingReader() override;
  CompressingReader(const CompressingReader&) = delete;
  CompressingReader& operator=(const CompressingReader&) = delete;

  // Reads and compresses input (64 KiB at a time) until some output is ready or the input ends.
  // The output is empty only once finished(); nullopt on a read or encoder error (the file shrank).
  std::optional<std::string> next() override;
  bool finished() const override { return finished_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool finished_ = false;
};

// Counts, for this process, the readers that reached the end of their input and those destroyed
// before it; it lets tests see that an abandoned answer stopped being compressed.
struct CompressionTally {
  std::uint64_t finished = 0;
  std::uint64_t abandoned = 0;
};
CompressionTally compression_tally();

// Decompression, for tests and clients of our own; nullopt on corrupt input.
std::optional<std::string> decompress(Encoding encoding, std::string_view bytes);

}  // namespace corvane::static_server
