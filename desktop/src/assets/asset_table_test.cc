// The embedded tables against the folders they were made from: every entry decompresses to its
// file's bytes, lookups are exact, damaged streams count as absent, and the script hashes are the
// digests of the scripts' plain bytes.
#include "assets/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "assets/web_assets.h"

namespace corvane::desktop {

const AssetTableData& fixture_assets();

namespace {

namespace fs = std::filesystem;

// Maps each regular file to its bytes, keyed as the table keys it: `dir`/assets/app.js becomes
// "/assets/app.js", with forward slashes on every platform.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // Binary mode stops line endings from being translated, which would spoil the byte comparison.
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out[std::string("/").append(fs::relative(e.path(), dir).generic_string())] = bytes.str();
  }
  return out;
}

// Distinct paths that are all found occupy distinct slots, so with equal counts the table can hold
// no entry beyond the folder's files.
void expect_table_reproduces(const AssetTableData& data, const fs::path& dir) {
  const EmbeddedAssetTable table(data);
  const auto files = files_under(dir);
  // Without this an empty folder would pass, as the loop below would check nothing.
  ASSERT_FALSE(files.empty()) << dir;
  EXPECT_EQ(table.iter().size(), files.size());
  for (const auto& [path, bytes] : files) {
    const auto got = table.get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, bytes) << path;
  }
}

TEST(EmbeddedAssetTableTest, EveryEntryDecompressesToItsFile) {
  expect_table_reproduces(fixture_assets(), fs::path(std::getenv("CORVANE_TESTDATA")) / "assets");
  expect_table_reproduces(web_assets(), CORVANE_WEB_DIST);
}

TEST(EmbeddedAssetTableTest, LookupIsByExactPath) {
  const EmbeddedAssetTable table(fixture_assets());
  EXPECT_TRUE(table.get("/index.html"));
  EXPECT_TRUE(table.get("/empty.txt"));
  // An empty file is present with empty text, which differs from the nullopt of an absent one.
  EXPECT_EQ(*table.get("/empty.txt"), "");
  // Near misses: a missing, extra or doubled slash, other letter case, a name cut short, and a
  // bare folder name. The fallbacks for "/guide" belong to resolve_request, not to the table.
  for (const char* absent : {"", "/", "index.html", "/INDEX.html", "/index.htm", "/index.html/", "//index.html",
                             "/assets/APP.js", "/guide", "/missing"}) {
    EXPECT_FALSE(table.get(absent)) << absent;
  }
}

TEST(EmbeddedAssetTableTest, IterListsEveryEntryOnceInSlotOrder) {
  const AssetTableData& data = fixture_assets();
  const EmbeddedAssetTable table(data);
  std::size_t last_slot = 0;
  bool first = true;
  for (const auto& [path, compressed] : table.iter()) {
    const std::size_t slot = path_slot(data.seed, path, data.slots.size());
    EXPECT_EQ(data.slots[slot].path, path);
    // Compares addresses, so iter must hand out views of the constant data and not copies.
    EXPECT_EQ(compressed.data(), data.slots[slot].compressed);
    if (!first) {
      // Strictly rising slots prove the order and the absence of repeats at once. The first entry
      // has no predecessor and may lie in slot 0, hence the flag.
      EXPECT_GT(slot, last_slot);
    }
    last_slot = slot;
    first = false;
  }
}

// `size` goes in as the room available and comes back as the length written, to which the string
// is then cut. The 22-bit window is the one AssetEntry names for its streams.
std::string compress(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                        &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The span only borrows from `s`, so the string must outlive its use.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(BrotliDecompressTest, WholeStreamsOnly) {
  // Large enough to take many rounds of the 4096-byte buffers both ways.
  std::string plain;
  // Scattered numbers keep the text from shrinking too far: i = 13 gives 102947 % 100003 = 2944.
  // The size check below confirms that the compressed form still exceeds one input buffer.
  for (int i = 0; i < 20000; ++i) plain += std::to_string(i * 7919 % 100003) + ",";
  const std::string good = compress(plain);
  ASSERT_GT(good.size(), 4096u);
  EXPECT_EQ(brotli_decompress(bytes(good)), plain);

  // Without its last byte the decoder asks for input that is not there; with an extra "x" it
  // succeeds with a byte left over. Both must give nullopt.
  const std::string truncated = good.substr(0, good.size() - 1);
  const std::string trailing = good + "x";
  std::string flipped = good;
  // XOR with a nonzero value is certain to change the byte.
  flipped[flipped.size() / 2] ^= 0x5a;
  const std::string garbage = "not brotli at all";
  for (const std::string* bad : {&truncated, &trailing, &garbage}) EXPECT_FALSE(brotli_decompress(bytes(*bad)));
  // A flipped byte either breaks the stream or changes the text; it never passes for the original.
  EXPECT_NE(brotli_decompress(bytes(flipped)), plain);
  EXPECT_FALSE(brotli_decompress({}));
}

TEST(EmbeddedAssetTableTest, DamagedEntryCountsAsAbsent) {
  static const std::string garbage = "\x01\x02 definitely not a stream";
  static const AssetEntry slots[] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size()}};
  // With a single slot the mask is 0, so every path lands in slot 0 whatever the seed. The lookup
  // therefore reaches the entry, and it is the decompression that fails.
  static const AssetTableData data{slots, 0, {}};
  EXPECT_FALSE(EmbeddedAssetTable(data).get("/index.html"));
}

std::string sha256_source(const std::string& plain) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(plain.data(), plain.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  // The 32 digest bytes become 44 base64 characters and a terminating NUL, which fit in the 64
  // bytes and let the string constructor find the end.
  EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(EmbeddedAssetTableTest, ScriptHashesAreTheDigestsOfEveryScript) {
  for (const AssetTableData* data : {&fixture_assets(), &web_assets()}) {
    const EmbeddedAssetTable table(*data);
    std::vector<std::string> expected;
    // Script hashes are stored by path while iter follows slot order, so the map sorts the paths
    // before the expected list is built.
    std::map<std::string_view, bool> sorted;
    for (const auto& [path, _] : table.iter()) sorted[path] = true;
    for (const auto& [path, _] : sorted) {
      if (path.ends_with(".js")) expected.push_back(sha256_source(*table.get(path)));
    }
    // Guards against two empty lists comparing equal.
    ASSERT_FALSE(expected.empty());
    const auto hashes = table.csp_hashes("index.html");
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  }
}

}  // namespace
}  // namespace corvane::desktop
