// Versions, URLs and globs: the small readers that the context and the access checks rely on.
#include <gtest/gtest.h>

#include "common/glob.h"
#include "common/semver.h"
#include "common/url.h"

namespace corvane::desktop {
namespace {

// Only the first hyphen starts the pre-release, so "alpha-1" keeps its own, and the plus sign
// starts the build.
TEST(SemVerTest, ParsesReleasesPreReleasesAndBuilds) {
  EXPECT_EQ(*parse_semver("1.1.0"), (SemVer{1, 1, 0, "", ""}));
  EXPECT_EQ(*parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
  EXPECT_EQ(*parse_semver("0.0.0-alpha-1"), (SemVer{0, 0, 0, "alpha-1", ""}));
  EXPECT_EQ(*parse_semver("1.0.0+001"), (SemVer{1, 0, 0, "", "001"}));  // build numbers may lead with 0
}

// Covers too few or too many numbers, leading zeros (in numeric pre-release parts too), empty
// parts, stray characters, and a 20-digit number that exceeds 64 bits. The error must quote the
// input unchanged.
TEST(SemVerTest, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "1", "1.1", "1.1.0.0", "01.1.0", "1.01.0", "1.1.0-", "1.1.0+", "1.1.0-rc..1", "1.1.0-01",
                           "v1.1.0", "1.1.0 ", "1.-1.0", "1.1.0-r$", "99999999999999999999.0.0"}) {
    const auto v = parse_semver(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(), "invalid version: " + std::string(text));
  }
}

// The order of the semantic-versioning rules' own example, each against every later one, with
// numbers compared as numbers (2 < 10) and the build ignored.
TEST(SemVerTest, PrecedenceFollowsTheRules) {
  // Keep this list strictly ascending: the expected result for a pair is simply the order of its
  // indices. The 14 entries give 196 pairs, including each version against itself and both
  // directions of every other pair.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.2",         "1.0.10",           "1.2.0",      "1.10.0",       "2.0.0",         "10.0.0"};
  const std::size_t n = std::size(ascending);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto c = precedence(*parse_semver(ascending[i]), *parse_semver(ascending[j]));
      EXPECT_EQ(c, i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // These two differ as values, since their builds differ, yet rank equal.
  EXPECT_EQ(precedence(*parse_semver("1.1.0+a"), *parse_semver("1.1.0+b")), std::strong_ordering::equal);
}

TEST(UrlTest, ParsesSchemeAuthorityAndRest) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;  // nullptr: no authority
    int port;          // -1: none
    const char* rest;
    const char* normal;
  };
  const Case cases[] = {
      {"http://localhost:4000/", "http", "localhost", 4000, "/", "http://localhost:4000/"},
      {"HTTPS://Example.org/a?b#c", "https", "Example.org", -1, "/a?b#c", "https://Example.org/a?b#c"},
      {"http://192.168.1.20:8080", "http", "192.168.1.20", 8080, "", "http://192.168.1.20:8080"},
      {"http://[::1]:7340/x", "http", "[::1]", 7340, "/x", "http://[::1]:7340/x"},
      {"mailto:someone@example.org", "mailto", nullptr, -1, "someone@example.org", "mailto:someone@example.org"},
      {"tel:+1-555", "tel", nullptr, -1, "+1-555", "tel:+1-555"},
      {"file:///etc/passwd", "file", "", -1, "/etc/passwd", "file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    // Presence is checked before the value, because nullptr and -1 in the table only mark absence
    // and must not be compared as a host or port.
    EXPECT_EQ(url->host.has_value(), c.host != nullptr) << c.text;
    if (c.host) {
      EXPECT_EQ(*url->host, c.host) << c.text;
    }
    EXPECT_EQ(url->port.has_value(), c.port >= 0) << c.text;
    if (c.port >= 0) {
      EXPECT_EQ(*url->port, c.port) << c.text;
    }
    EXPECT_EQ(url->rest, c.rest) << c.text;
    EXPECT_EQ(url->text(), c.normal) << c.text;
  }
}

TEST(UrlTest, RefusesMalformedAndDisguisedAddresses) {
  for (const char* text : {"", "localhost", ":x", "1http://x", "ht tp://x", "http://", "http:x", "http://x:99999",
                           "http://x:", "http://x:8a", "http://[::1", "http://[::1]x", "http://user@host/",
                           "http://x/\n", "http://x/a b", "http:\\\\x", "mailto:", "http://x/\x7f"}) {
    const auto url = parse_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error(), "invalid URL: " + std::string(text));
  }
}

TEST(GlobTest, StarAndQuestionMarkMatchBytes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text, so "main" does not match "main2". A star may match
  // nothing and also crosses slashes, while a question mark takes exactly one byte. In "aXbYbZc"
  // the stars can take "X" and "YbZ"; without the final "c" no split works.
  const Case cases[] = {
      {"*", "", true},
      {"*", "main", true},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"http://*", "http://192.168.1.5:8080/a/b", true},
      {"http://*", "https://x", false},
      {"*.js", "/assets/a.js", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "x/y", true},
      {"*", "*", true},
      {"a*", "b*", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace corvane::desktop
