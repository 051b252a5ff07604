// Signatures made by the minisign tool, checked with the trusted key: both algorithms verify; a
// changed package, a changed trusted comment, a foreign key and malformed texts are refused.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "update/base64.h"
#include "update/signing_fixtures.h"

namespace corvane::desktop {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::SigningKey;

// Each test gets a fresh key pair and a package file of its own; `trusted` is read back through
// the parser under test, so a parsing failure stops the test in SetUp.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 300011 bytes, more than four of the 65536-byte read buffers, so hashing and reading both
    // have to join several blocks.
    write_file(package, std::string(300000, 'x') + "the package");
    auto parsed = parse_minisign_public_key(key.public_key());
    ASSERT_TRUE(parsed) << parsed.error();
    trusted = *parsed;
  }
  // Folds the result into one string, so success and each refusal can be compared in the same way.
  std::string verdict(const std::string& signature) {
    const auto r = verify_minisign(trusted, signature, package);
    return r ? "ok" : r.error();
  }
  // Declared before `package`, whose initialiser uses it; members are initialised in the order of
  // declaration.
  TempDir dir;
  std::filesystem::path package = dir / "package.tar.gz";
  SigningKey key;
  MinisignPublicKey trusted;
};

TEST_F(MinisignTest, PreHashedAndLegacySignaturesVerify) {
  EXPECT_EQ(verdict(key.sign(package)), "ok");
  EXPECT_EQ(verdict(key.sign(package, /*legacy=*/true)), "ok");
}

TEST_F(MinisignTest, AChangedPackageOrTrustedCommentIsRefused) {
  for (bool legacy : {false, true}) {
    const std::string signature = key.sign(package, legacy);
    // Same length as the signed package and different only in the last byte, so a check that
    // stopped after the first blocks would wrongly accept it.
    write_file(dir / "other", std::string(300000, 'x') + "the packagf");
    const auto r = verify_minisign(trusted, signature, dir / "other");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "signature does not match the package") << legacy;

    std::string comment_changed = signature;
    // Swaps 20 characters for 20 with only the last digit changed. The package's signature line
    // stays intact, so the first check passes and the global signature alone has to refuse.
    comment_changed.replace(comment_changed.find("timestamp:1765800000"), 20, "timestamp:1765800001");
    EXPECT_EQ(verdict(comment_changed), "trusted comment's signature does not verify") << legacy;
  }
}

TEST_F(MinisignTest, ASignatureOfAnotherKeyNamesBothIds) {
  SigningKey foreign;
  const auto foreign_key = *parse_minisign_public_key(foreign.public_key());
  const auto id = [](const std::string& base64_pub) {
    // The id the tool wrote into the key's comment, which drops leading zeros.
    const std::string file = *decode_base64(base64_pub);
    const std::size_t start = file.find("key ") + 4;
    const std::string shown = file.substr(start, file.find('\n') - start);
    // Pads to the 16 digits the error text uses: a shown id of 15 digits gets one leading zero.
    return std::string(16 - shown.size(), '0') + shown;
  };
  EXPECT_NE(foreign_key.key_id, trusted.key_id);
  EXPECT_EQ(verdict(foreign.sign(package)), "signature was made with key " + id(foreign.public_key()) +
                                                ", not with the trusted key " + id(key.public_key()));
}

TEST_F(MinisignTest, MalformedTextsAreRefused) {
  const std::string good = key.sign(package);
  // Line `n` counted from 0, without its line feed: skips `n` line feeds, then cuts at the next
  // one.
  const auto line = [&](int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  // Each case spoils one thing and keeps the other lines good, so its error can come from one
  // check only. Cutting 4 Base64 characters from the signature line leaves text that still
  // decodes, but to 71 bytes instead of 74, which reaches the size check.
  const struct {
    std::string signature;
    const char* error;
  } cases[] = {
      {"", "invalid signature: expected 4 lines, found 0"},
      {line(0) + "\n" + line(1) + "\n", "invalid signature: expected 4 lines, found 2"},
      {"comment\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\n", "invalid signature: no untrusted comment"},
      {line(0) + "\n" + line(1) + "\nno comment\n" + line(3) + "\n", "invalid signature: no trusted comment"},
      {line(0) + "\n" + line(1).substr(4) + "\n" + line(2) + "\n" + line(3) + "\n",
       "invalid signature: malformed signature line"},
      {line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + "!!" + "\n", "invalid signature: malformed global signature"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.signature), c.error) << c.signature;
  // The tool's own line ends, with carriage returns added, still verify.
  std::string crlf;
  for (int i = 0; i < 4; ++i) crlf += line(i) + "\r\n";
  EXPECT_EQ(verdict(crlf), "ok");

  // The last text is proper Base64 of an untrusted comment line alone, so it gets past decoding
  // and fails for want of a key line.
  for (const char* pub : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    const auto k = parse_minisign_public_key(pub);
    ASSERT_FALSE(k) << pub;
    EXPECT_TRUE(k.error().starts_with("invalid public key: ")) << k.error();
  }
}

// The configuration's own key is a valid public-key file.
TEST(MinisignKeyTest, TheConfiguredKeyParses) {
  const auto k = parse_minisign_public_key(generated_app_config().updater.pubkey);
  ASSERT_TRUE(k) << k.error();
  // Looking at both ends of the array would expose a key id copied in reverse.
  EXPECT_EQ(k->key_id[7], 0xA8);  // the id A86D7C2553F07D2E, stored little-endian
  EXPECT_EQ(k->key_id[0], 0x2E);
}

}  // namespace
}  // namespace corvane::desktop
