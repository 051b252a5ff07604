// The release document: this platform's entry with its decoded signature, the other entries left
// alone, and the refusals with their texts.
#include "update/release_document.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

TEST(ReleaseDocumentTest, KeepsThisPlatformsPackage) {
  // The other platform's url is a number, which would be refused as "no url" if that entry were
  // read; parsing succeeds because only the asked platform is looked at.
  const auto doc = parse_release_document(
      R"({"version":"1.2.0-rc.1","notes":"n","pub_date":"2026-12-16T00:00:00Z","platforms":{
          "linux-x86_64":{"url":"https://h/p.tar.gz","signature":"dW50cnVzdGVkIGNvbW1lbnQ6IHgK"},
          "darwin-aarch64":{"url":7}}})",
      "linux-x86_64");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->version_text, "1.2.0-rc.1");
  EXPECT_EQ(doc->version, (SemVer{1, 2, 0, "rc.1", ""}));
  ASSERT_TRUE(doc->package);
  EXPECT_EQ(doc->package->url, "https://h/p.tar.gz");
  // The signature comes back decoded, with the line feed that the Base64 text carried.
  EXPECT_EQ(doc->package->signature, "untrusted comment: x\n");

  // A document without this platform still parses; the caller learns of it from the empty
  // `package`.
  const auto other = parse_release_document(R"({"version":"1.2.0","platforms":{"darwin-aarch64":{}}})", "linux-x86_64");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->package);
}

TEST(ReleaseDocumentTest, RefusalsNameWhatIsWrong) {
  // "[1]" is valid JSON but no object, and gets the same text as empty input. In the "no url" case
  // the signature "eA==" decodes properly, so the missing url is the only thing wrong.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "not JSON"},
      {"[1]", "not JSON"},
      {R"({"platforms":{}})", "no version"},
      {R"({"version":"v1.2.0"})", "v1.2.0: invalid version: v1.2.0"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"eA=="}}})", "linux-x86_64: no url"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", "linux-x86_64: no signature"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u","signature":"not base64"}}})",
       "linux-x86_64: signature is not Base64"},
  };
  for (const auto& c : cases) {
    const auto doc = parse_release_document(c.text, "linux-x86_64");
    ASSERT_FALSE(doc) << c.text;
    // The table holds only the reason; the common prefix is added here, so each case checks the
    // whole text.
    EXPECT_EQ(doc.error(), std::string("invalid release document: ") + c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvane::desktop
