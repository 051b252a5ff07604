#include "reconciler/static_server/compressor.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace corvane::static_server {
namespace {

constexpr int kGzipLevel = 5;
constexpr std::uint32_t kBrotliQuality = 5;

// Reads the input in pieces: returns the next piece (empty at the end), or nullopt on error.
using Source = std::function<std::optional<std::string_view>()>;

class GzipEncoder {
 public:
  GzipEncoder() { ok_ = deflateInit2(&z_, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~GzipEncoder() {
    if (ok_) deflateEnd(&z_);
  }
  bool push(std::string_view in, bool last, std::string& out) {
    if (!ok_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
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
  }
  ~BrotliEncoder() {
    if (s_) BrotliEncoderDestroyInstance(s_);
  }
  bool push(std::string_view in, bool last, std::string& out) {
    if (!s_) return false;
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    BrotliEncoderOperation op = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    for (;;) {
      std::uint8_t buf[65536];
      std::size_t avail_out = sizeof buf;
      std::uint8_t* next_out = buf;
      if (!BrotliEncoderCompressStream(s_, op, &avail_in, &next_in, &avail_out, &next_out, nullptr)) return false;
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
      bool drained = avail_in == 0 && !BrotliEncoderHasMoreOutput(s_);
      if (last ? BrotliEncoderIsFinished(s_) : drained) return true;
    }
  }

 private:
  BrotliEncoderState* s_;
};

template <class Encoder>
std::optional<std::string> run(const Source& source) {
  Encoder encoder;
  std::string out;
  for (;;) {
    auto piece = source();
    if (!piece) return std::nullopt;
    bool last = piece->empty();
    if (!encoder.push(*piece, last, out)) return std::nullopt;
    if (last) return out;
  }
}

std::optional<std::string> run(Encoding encoding, const Source& source) {
  return encoding == Encoding::Gzip ? run<GzipEncoder>(source) : run<BrotliEncoder>(source);
}

}  // namespace

std::optional<std::string> compress(Encoding encoding, std::string_view bytes) {
  bool given = false;
  return run(encoding, [&]() -> std::optional<std::string_view> {
    if (given) return std::string_view();
    given = true;
    return bytes.empty() ? std::string_view() : bytes;
  });
}

std::optional<std::string> compress(Encoding encoding, const FileBody& body) {
  auto buf = std::make_unique<char[]>(65536);
  std::uint64_t offset = body.offset, remaining = body.length;
  return run(encoding, [&]() -> std::optional<std::string_view> {
    if (remaining == 0) return std::string_view();
    for (;;) {
      ssize_t n = ::pread(body.file->fd(), buf.get(), std::min<std::uint64_t>(remaining, 65536),
                          static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;  // an error, or the file shrank under us
      offset += static_cast<std::uint64_t>(n);
      remaining -= static_cast<std::uint64_t>(n);
      return std::string_view(buf.get(), static_cast<std::size_t>(n));
    }
  });
}

std::optional<std::string> decompress(Encoding encoding, std::string_view bytes) {
  std::string out;
  if (encoding == Encoding::Gzip) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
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
