#include "util/url_redaction.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(UrlRedactionTest, LeavesOutCredentialsQueriesAndFragments) {
  EXPECT_EQ(redact_url("https://user:pw@example.test:8/a/b.zip?token=1#f"), "https://example.test:8/a/b.zip");
  EXPECT_EQ(redact_url("http://host/p?x"), "http://host/p");
  EXPECT_EQ(redact_url("http://host/p@q"), "http://host/p@q");
  EXPECT_EQ(redact_url("http://u@host"), "http://host");
  EXPECT_EQ(redact_url("not a url?q"), "not a url");
}

// Passwords with characters that end an authority, several "@", no scheme, an IPv6 host: the
// password (PW) never shows, and an "@" in the path of a plain host stays.
TEST(UrlRedactionTest, LeavesOutPasswordsThatHoldUrlDelimiters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://user:TOK?PW@127.0.0.1:8/a.tar.gz", "http://127.0.0.1:8/a.tar.gz"},
      {"http://user:TOK#PW@127.0.0.1:8/a.tar.gz", "http://127.0.0.1:8/a.tar.gz"},
      {"http://user:TOK/PW@127.0.0.1:8/a.tar.gz", "http://127.0.0.1:8/a.tar.gz"},
      {"http://user:12?PW@host", "http://host"},
      {"http://us@er:TOK@PW@host/a", "http://host/a"},
      {"http://user:TOK/P@W@host/a?x=1", "http://host/a"},
      {"user:TOKPW@host/a.zip", "host/a.zip"},
      {"user:TOK/PW@host/a.zip", "host/a.zip"},
      {"http://user:TOKPW@[::1]:8080/a", "http://[::1]:8080/a"},
      {"http://user:TOK/PW@[::1]/a", "http://[::1]/a"},
      {"http://[::1]:8080/@scope/a.tgz", "http://[::1]:8080/@scope/a.tgz"},
      {"https://registry.test/@scope/pkg/-/pkg-1.tgz", "https://registry.test/@scope/pkg/-/pkg-1.tgz"},
      {"http://user:TOKPW@host/@scope/a.tgz", "http://host/@scope/a.tgz"},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(redact_url(url), shown) << url;
    EXPECT_EQ(redact_url(url).find("PW"), std::string::npos) << url;
  }
}

TEST(UrlRedactionTest, CutsQueryStringsOutOfLogTexts) {
  EXPECT_EQ(redact_query_strings("Unsupported archive format: app.zip?token=s3cret"),
            "Unsupported archive format: app.zip");
  EXPECT_EQ(redact_query_strings("at '/c/app.tgz?a=1#f' and /d/x.zip#frag done"), "at '/c/app.tgz' and /d/x.zip done");
  EXPECT_EQ(redact_query_strings("no query here"), "no query here");
}

}  // namespace
}  // namespace corvane
