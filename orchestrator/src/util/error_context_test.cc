#include "util/error_context.h"

#include <gtest/gtest.h>

#include <ostream>

#include "util/duration.h"

namespace corvane {
namespace {

using Kind = CorvaneError::Kind;

struct ClientError {
  std::string to_string() const { return "connection refused"; }
};
struct StreamedError {
  int code;
};
std::ostream& operator<<(std::ostream& os, const StreamedError& e) { return os << "code " << e.code; }

TEST(ErrorContextTest, KindFromContextText) {
  struct Case {
    const char* context;
    Kind kind;
  };
  const Case cases[] = {
      {"Failed to create HTTP network client", Kind::Network},
      {"Invalid restart delay configuration '5x'", Kind::Config},
      {"Could not fetch MANIFEST", Kind::Manifest},
      {"manifest state", Kind::Manifest},       // table order, not word order
      {"state of the process", Kind::Process},
      {"opening the database", Kind::State},
      {"bad state", Kind::State},
      {"prerender failed", Kind::Template},
      {"template broke", Kind::Template},
      {"binary download", Kind::Binary},
      {"reconfigure", Kind::Config},
      {"fetching http://host/manifest.yaml for the binary", Kind::Manifest},
      {"nothing in here", Kind::Config},
      {"", Kind::Config},
      {"NETWOR\u212A down", Kind::Network},      // KELVIN SIGN lower-cases to "k"
      {"\u0130NVALID BINARY", Kind::Binary},     // full lower-casing of a dotted capital I
  };
  for (const auto& c : cases) EXPECT_EQ(context_kind(c.context), c.kind) << c.context;
}

TEST(ErrorContextTest, MessageIsContextColonErrorText) {
  const CorvaneError e = make_context_error("Failed to create HTTP network client", "no TLS backend");
  EXPECT_EQ(e.kind(), Kind::Network);
  EXPECT_EQ(e.message(), "Failed to create HTTP network client: no TLS backend");
  EXPECT_EQ(e.to_string(), "Network error: Failed to create HTTP network client: no TLS backend");

  const CorvaneError empty = make_context_error("", "E");
  EXPECT_EQ(empty.kind(), Kind::Config);
  EXPECT_EQ(empty.message(), ": E");
  EXPECT_EQ(empty.to_string(), "Configuration error: : E");

  // The error text is never inspected and nothing is trimmed.
  const CorvaneError kept = make_context_error(" ctx ", " a manifest ");
  EXPECT_EQ(kept.kind(), Kind::Config);
  EXPECT_EQ(kept.message(), " ctx :  a manifest ");
}

TEST(ErrorContextTest, SuccessPassesThrough) {
  std::expected<int, std::string> ok = 42;
  Result<int> r = context(ok, "manifest");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);

  std::expected<void, std::string> done;
  EXPECT_TRUE(context(done, "x").has_value());

  std::expected<std::unique_ptr<int>, std::string> moved = std::make_unique<int>(7);
  Result<std::unique_ptr<int>> m = context(std::move(moved), "x");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(**m, 7);
}

TEST(ErrorContextTest, TakesTheTextFormOfAnyErrorType) {
  const std::string ctx = "Invalid restart delay configuration '5x'";
  auto text_of = [&](auto result) { return context(std::move(result), ctx).error().to_string(); };
  const std::string prefix = "Configuration error: " + ctx + ": ";

  EXPECT_EQ(text_of(std::expected<int, std::string>(std::unexpect, "bad")), prefix + "bad");
  EXPECT_EQ(text_of(std::expected<int, const char*>(std::unexpect, "raw")), prefix + "raw");
  EXPECT_EQ(text_of(std::expected<int, CorvaneError>(std::unexpect, CorvaneError::timeout("slow"))),
            prefix + "Operation timed out: slow");
  EXPECT_EQ(text_of(std::expected<int, ClientError>(std::unexpect)), prefix + "connection refused");
  EXPECT_EQ(text_of(std::expected<int, StreamedError>(std::unexpect, StreamedError{7})), prefix + "code 7");
  EXPECT_EQ(text_of(std::expected<void, std::error_code>(
                std::unexpect, std::make_error_code(std::errc::no_such_file_or_directory))),
            prefix + "No such file or directory");
}

TEST(ErrorContextTest, WrapsTheDurationParserText) {
  const std::string text = "5x";
  auto parsed = parse_duration(text);
  std::expected<Duration, std::string> r =
      parsed ? std::expected<Duration, std::string>(*parsed)
             : std::expected<Duration, std::string>(std::unexpect, duration_parse_error(text));
  const Result<Duration> wrapped = context(r, "Invalid restart delay configuration '" + text + "'");
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().to_string(),
            "Configuration error: Invalid restart delay configuration '5x': " + duration_parse_error(text));
}

}  // namespace
}  // namespace corvane
