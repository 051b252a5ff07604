/*
 * Compresses and decompresses bytes with zlib and Brotli, either whole buffers at once or an open
 * file in pieces. The two encoders share one push() shape, input plus a last flag in, output
 * appended, so a variant can hold either one. CompressingReader::next() pulls up to 64 KiB with
 * pread, pushes it through the encoder and returns what came out; an empty piece marks the end of
 * input and makes the encoder write its closing bytes. Process-wide atomic counters record how
 * each reader ended.
 */
#include "reconciler/static_server/compressor.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <variant>

namespace corvane::static_server {
namespace {

constexpr int kGzipLevel = 5;
constexpr std::uint32_t kBrotliQuality = 5;
// A 256 KiB window: Brotli's default (4 MiB) holds ten times the memory for about a percent less.
constexpr std::uint32_t kBrotliWindowBits = 18;

class GzipEncoder {
 public:
  // Window bits 15 + 16 mean a 32 KiB window with the gzip header and trailer rather than the zlib
  // wrapper.
  GzipEncoder() { ok_ = deflateInit2(&z_, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  GzipEncoder(const GzipEncoder&) = delete;  // the stream's state points back at it
  GzipEncoder& operator=(const GzipEncoder&) = delete;
  ~GzipEncoder() {
    if (ok_) deflateEnd(&z_);
  }
  bool push(std::string_view in, bool last, std::string& out) {
    if (!ok_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    // Each round offers an empty 64 KiB buffer until the input is used up or, at the end, until
    // deflate reports the stream closed. Without a flush a push may append nothing at all, which
    // is why next() loops until it has output.
    for (;;) {
      unsigned char buf[65536];
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return false;
      out.append(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out);
      if (last ? rc == Z_STREAM_END : z_.avail_in == 0) return true;
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class BrotliEncoder {
 public:
  BrotliEncoder() : s_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (s_) BrotliEncoderSetParameter(s_, BROTLI_PARAM_QUALITY, kBrotliQuality);
    if (s_) BrotliEncoderSetParameter(s_, BROTLI_PARAM_LGWIN, kBrotliWindowBits);
  }
  BrotliEncoder(const BrotliEncoder&) = delete;
  BrotliEncoder& operator=(const BrotliEncoder&) = delete;
  ~BrotliEncoder() {
    if (s_) BrotliEncoderDestroyInstance(s_);
  }
  bool push(std::string_view in, bool last, std::string& out) {
    if (!s_) return false;
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    // Each piece is flushed: else the encoder keeps its output (and megabytes of input) until a
    // block of several megabytes is full, and nothing can be sent meanwhile.
    BrotliEncoderOperation op = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_FLUSH;
    for (;;) {
      std::uint8_t buf[65536];
      std::size_t avail_out = sizeof buf;
      std::uint8_t* next_out = buf;
      if (!BrotliEncoderCompressStream(s_, op, &avail_in, &next_in, &avail_out, &next_out, nullptr)) return false;
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
      // Used-up input is not enough: flushed output larger than buf may still wait in the encoder
      // and needs further rounds.
      bool drained = avail_in == 0 && !BrotliEncoderHasMoreOutput(s_);
      if (last ? BrotliEncoderIsFinished(s_) : drained) return true;
    }
  }

 private:
  BrotliEncoderState* s_;
};

// Counted in the reader's destructor, so a live reader is in neither.
std::atomic<std::uint64_t> finished_readers{0};
std::atomic<std::uint64_t> abandoned_readers{0};

}  // namespace

// At 3 MiB each, five Brotli readers fit into the 16 MiB of kCompressionPerConnection; at 512 KiB
// each, 32 gzip readers do.
std::uint64_t compression_cost(Encoding encoding) {
  return encoding == Encoding::Brotli ? std::uint64_t{3} << 20 : std::uint64_t{512} << 10;
}

struct CompressingReader::Impl {
  Impl(Encoding encoding, FileBody file, std::unique_ptr<http_server::ByteBudget::Lease> held)
      : body(std::move(file)), lease(std::move(held)) {
    // The variant starts out as a GzipEncoder, its first alternative, so only Brotli needs a
    // switch; emplace builds it in place, as neither encoder can be copied.
    if (encoding == Encoding::Brotli) encoder.emplace<BrotliEncoder>();
  }

  std::variant<GzipEncoder, BrotliEncoder> encoder;
  FileBody body;
  std::unique_ptr<http_server::ByteBudget::Lease> lease;
  std::uint64_t done = 0;
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(kPiece);

  static constexpr std::size_t kPiece = 65536;

  bool push(std::string_view in, bool last, std::string& out) {
    return std::visit([&](auto& e) { return e.push(in, last, out); }, encoder);
  }
  // The next piece of input (empty at the end), or nullopt on a read error or a shrunk file.
  std::optional<std::string_view> read() {
    // The end is body.length, not the end of the file, so bytes appended after the answer's length
    // was fixed are left out.
    if (done == body.length) return std::string_view();
    for (;;) {
      // pread takes its own offset and leaves the descriptor's position alone, so other preads of
      // the same OpenFile do not disturb this one.
      ssize_t n = ::pread(body.file->fd(), buf.get(), std::min<std::uint64_t>(body.length - done, kPiece),
                          static_cast<off_t>(body.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<std::uint64_t>(n);
      return std::string_view(buf.get(), static_cast<std::size_t>(n));
    }
  }
};

CompressingReader::CompressingReader(Encoding encoding, FileBody body,
                                     std::unique_ptr<http_server::ByteBudget::Lease> lease)
    : impl_(std::make_unique<Impl>(encoding, std::move(body), std::move(lease))) {}

// A reader that failed counts as abandoned too, since finished_ is set only after the final push
// succeeds.
CompressingReader::~CompressingReader() { ++(finished_ ? finished_readers : abandoned_readers); }

std::optional<std::string> CompressingReader::next() {
  std::string out;
  while (out.empty() && !finished_) {
    auto piece = impl_->read();
    if (!piece) return std::nullopt;
    const bool last = piece->empty();
    if (!impl_->push(*piece, last, out)) return std::nullopt;
    finished_ = last;
  }
  return out;
}

CompressionTally compression_tally() { return {finished_readers.load(), abandoned_readers.load()}; }

std::optional<std::string> compress(Encoding encoding, std::string_view bytes) {
  std::string out;
  bool ok = encoding == Encoding::Gzip ? GzipEncoder().push(bytes, true, out) : BrotliEncoder().push(bytes, true, out);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> decompress(Encoding encoding, std::string_view bytes) {
  std::string out;
  if (encoding == Encoding::Gzip) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    // Truncated input ends this loop too: with no input left inflate can make no progress and
    // returns Z_BUF_ERROR, which the check for Z_STREAM_END turns into nullopt.
    while (rc == Z_OK) {
      unsigned char buf[65536];
      z.next_out = buf;
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
  }
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t avail_in = bytes.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Only a full output buffer calls for another round; a request for more input means the data was
  // cut short and ends as nullopt.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[65536];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    rc = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(s);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace corvane::static_server
