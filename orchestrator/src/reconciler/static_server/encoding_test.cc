/*
 * Checks how an Accept-Encoding text becomes an ordered list of codings, and that compressed bytes
 * decode back to their input.
 */
#include "reconciler/static_server/encoding.h"

#include <gtest/gtest.h>

#include "reconciler/static_server/compressor.h"

namespace corvane::static_server {
namespace {

using E = Encoding;

TEST(EncodingTest, OrdersAcceptedCodingsByWeight) {
  struct Case {
    const char* accept;
    std::vector<E> expected;
  };
  // Equal weights keep the order of the offered list. A weight of 0 or one that does not parse
  // drops its coding, and "*" stands for the offered codings not named.
  const Case cases[] = {
      {"gzip, deflate, br", {E::Gzip, E::Brotli}},
      {"br", {E::Brotli}},
      {"br;q=0.5, gzip;q=0.8", {E::Gzip, E::Brotli}},
      {"gzip;q=0.2, br", {E::Brotli, E::Gzip}},
      {"gzip;q=0, br;q=0", {}},
      {"*", {E::Gzip, E::Brotli}},
      {"*;q=0.1, br", {E::Brotli, E::Gzip}},
      {"identity, deflate, zstd", {}},
      {"GZIP", {E::Gzip}},
      {"gzip;q=bad", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepted_encodings(c.accept, {E::Gzip, E::Brotli}), c.expected) << c.accept;
  }
  // Swapping the offered list swaps the result, so the client's order does not break ties.
  EXPECT_EQ(accepted_encodings("gzip, br", {E::Brotli, E::Gzip}), (std::vector<E>{E::Brotli, E::Gzip}));
}

TEST(EncodingTest, CompressedBytesRoundTrip) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  for (E e : {E::Gzip, E::Brotli}) {
    auto packed = compress(e, text);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), text.size());
    EXPECT_EQ(decompress(e, *packed), text);
    EXPECT_EQ(decompress(e, *compress(e, "")), "");
  }
}

}  // namespace
}  // namespace corvane::static_server
