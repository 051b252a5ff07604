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

TEST(UrlRedactionTest, CutsQueryStringsOutOfLogTexts) {
  EXPECT_EQ(redact_query_strings("Unsupported archive format: app.zip?token=s3cret"),
            "Unsupported archive format: app.zip");
  EXPECT_EQ(redact_query_strings("at '/c/app.tgz?a=1#f' and /d/x.zip#frag done"),
            "at '/c/app.tgz' and /d/x.zip done");
  EXPECT_EQ(redact_query_strings("no query here"), "no query here");
}

}  // namespace
}  // namespace corvane
