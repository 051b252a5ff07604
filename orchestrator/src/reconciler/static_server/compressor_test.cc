#include "reconciler/static_server/compressor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "reconciler/static_server/compression_budget.h"
#include "reconciler/static_server/response_layers.h"
#include "testing/temp_dir.h"

namespace corvane::static_server {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;

// 2 MiB of text that compresses well: words drawn from a few thousand.
std::string words() {
  std::string out;
  std::uint64_t seed = 88172645463325252ull;
  while (out.size() < (std::size_t{2} << 20)) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    out += "item-" + std::to_string(seed % 5000) + (seed % 7 == 0 ? "\n" : " ");
  }
  return out;
}

FileBody open_body(const std::filesystem::path& path, std::uint64_t length) {
  return FileBody{std::make_shared<OpenFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0, length};
}

// Output comes piece by piece: the first piece is sent long before the input is read (an encoder
// that keeps its output until a block of megabytes is full would hold it all, and the file, in
// memory), and the pieces decode to the file.
TEST(CompressorTest, OutputComesPieceByPiece) {
  TempDir dir;
  const std::string text = words();
  write_file(dir.path() / "words.txt", text);
  for (Encoding encoding : {Encoding::Gzip, Encoding::Brotli}) {
    SCOPED_TRACE(encoding_name(encoding));
    CompressingReader reader(encoding, open_body(dir.path() / "words.txt", text.size()));
    std::string packed;
    std::size_t pieces = 0;
    while (!reader.finished()) {
      auto piece = reader.next();
      ASSERT_TRUE(piece.has_value());
      if (pieces++ == 0) {
        EXPECT_FALSE(reader.finished());
        EXPECT_FALSE(piece->empty());
      }
      packed += *piece;
    }
    EXPECT_GE(pieces, 8u);
    EXPECT_LT(packed.size(), text.size() / 2);
    EXPECT_EQ(decompress(encoding, packed), text);
  }
}

Response file_answer(const std::filesystem::path& path, std::uint64_t length) {
  Response r;
  r.headers.set("content-type", "text/plain");
  r.body = open_body(path, length);
  return r;
}

Request brotli_request(std::uint64_t connection) {
  Request r;
  r.method = "GET";
  r.target = "/words.txt";
  r.headers.set("accept-encoding", "br");
  r.connection = connection;
  return r;
}

// On-the-fly compression holds memory within a budget per connection and in all; an answer that
// finds it spent is sent as it is (identity), and a finished reader gives its share back.
TEST(CompressorTest, AnswersPastTheBudgetAreSentAsTheyAre) {
  TempDir dir;
  const std::string text = words();
  write_file(dir.path() / "words.txt", text);
  const auto encoding_of = [&](std::uint64_t connection) {
    Response r = file_answer(dir.path() / "words.txt", text.size());
    compress_response(brotli_request(connection), r);
    const std::string* name = r.headers.find("content-encoding");
    return name == nullptr ? std::string("identity") : *name;
  };
  const std::uint64_t brotli = compression_cost(Encoding::Brotli);
  {
    // Connection 1 holds all it may: its next answer goes uncompressed, another connection's not.
    auto held = compression_budget().take(1, kCompressionPerConnection - brotli + 1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(encoding_of(1), "identity");
    EXPECT_EQ(encoding_of(2), "br");
    // With the whole budget held, no connection's answer is compressed.
    std::vector<std::unique_ptr<http_server::ByteBudget::Lease>> rest;
    for (std::uint64_t key = 100; compression_budget().in_use() < kCompressionTotal; ++key) {
      rest.push_back(compression_budget().take(
          key, std::min(kCompressionPerConnection, kCompressionTotal - compression_budget().in_use())));
    }
    EXPECT_EQ(encoding_of(2), "identity");
    Response plain = file_answer(dir.path() / "words.txt", text.size());
    compress_response(brotli_request(3), plain);
    EXPECT_TRUE(plain.has_file_body());
    EXPECT_EQ(plain.body_size(), text.size());
  }
  EXPECT_EQ(compression_budget().in_use(), 0u);  // the readers above were dropped with their answers
  EXPECT_EQ(encoding_of(1), "br");
}

}  // namespace
}  // namespace corvane::static_server
