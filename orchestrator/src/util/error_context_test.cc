/*
 * Checks how a failed result of some error type becomes a CorvaneError with a caller's context in
 * front. The first tests call make_context_error directly for the kind and the exact joined
 * message. The later ones go through the context template, which passes successes on and otherwise
 * picks a text form by the error's type. Small local error types reach the branches that the
 * standard types do not.
 */
#include "util/error_context.h"

#include <gtest/gtest.h>

#include <ostream>

#include "util/duration.h"

namespace corvane {
namespace {

using Kind = CorvaneError::Kind;

// Has a to_string() member but is neither a CorvaneError nor convertible to a string view, so
// error_text takes its member branch.
struct ClientError {
  std::string to_string() const { return "connection refused"; }
};
// Has no text form but the stream operator below, which leads error_text to its last branch. That
// operator must stay in this type's namespace, where argument-dependent lookup finds it from the
// template.
struct StreamedError {
  int code;
};
std::ostream& operator<<(std::ostream& os, const StreamedError& e) { return os << "code " << e.code; }

// The kind is the one named where the error is made: words of the context or of the error's text
// that name another kind change nothing.
TEST(ErrorContextTest, KindIsTheOneNamed) {
  struct Case {
    MessageError make;
    const char* context;
    const char* error_text;
    Kind kind;
  };
  const Case cases[] = {
      {CorvaneError::network, "Failed to create HTTP network client", "no TLS backend", Kind::Network},
      {CorvaneError::config, "Invalid restart delay configuration '5x'", "bad", Kind::Config},
      {CorvaneError::config, "Could not read the network state of the process", "a manifest", Kind::Config},
      {CorvaneError::network, "Invalid configuration of the binary template", "state", Kind::Network},
      {CorvaneError::manifest, "", "", Kind::Manifest},
      {CorvaneError::template_error, "nothing in here", "x", Kind::Template},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_context_error(c.make, c.context, c.error_text).kind(), c.kind) << c.context;
  }
}

TEST(ErrorContextTest, MessageIsContextColonErrorText) {
  const CorvaneError e =
      make_context_error(CorvaneError::network, "Failed to create HTTP network client", "no TLS backend");
  EXPECT_EQ(e.kind(), Kind::Network);
  EXPECT_EQ(e.message(), "Failed to create HTTP network client: no TLS backend");
  EXPECT_EQ(e.to_string(), "Network error: Failed to create HTTP network client: no TLS backend");

  const CorvaneError empty = make_context_error(CorvaneError::config, "", "E");
  EXPECT_EQ(empty.kind(), Kind::Config);
  EXPECT_EQ(empty.message(), ": E");
  EXPECT_EQ(empty.to_string(), "Configuration error: : E");

  // The error text is never inspected and nothing is trimmed.
  const CorvaneError kept = make_context_error(CorvaneError::config, " ctx ", " a manifest ");
  EXPECT_EQ(kept.kind(), Kind::Config);
  // The blank of the separator and the leading blank of the error text both stay, hence two blanks
  // after the colon.
  EXPECT_EQ(kept.message(), " ctx :  a manifest ");
}

TEST(ErrorContextTest, SuccessPassesThrough) {
  std::expected<int, std::string> ok = 42;
  Result<int> r = context(ok, CorvaneError::manifest, "manifest");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);

  std::expected<void, std::string> done;
  // A default-constructed std::expected<void, E> holds success; this covers the branch for a void
  // value, which has nothing to move.
  EXPECT_TRUE(context(done, CorvaneError::config, "x").has_value());

  // A unique_ptr cannot be copied, so this compiles only while context moves the value through.
  std::expected<std::unique_ptr<int>, std::string> moved = std::make_unique<int>(7);
  Result<std::unique_ptr<int>> m = context(std::move(moved), CorvaneError::config, "x");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(**m, 7);
}

TEST(ErrorContextTest, TakesTheTextFormOfAnyErrorType) {
  const std::string ctx = "Invalid restart delay configuration '5x'";
  // A generic lambda, so each call below instantiates context for another error type. Calling
  // error() is valid only on a failed result, which is why every argument is built with
  // std::unexpect.
  auto text_of = [&](auto result) { return context(std::move(result), CorvaneError::config, ctx).error().to_string(); };
  const std::string prefix = "Configuration error: " + ctx + ": ";

  EXPECT_EQ(text_of(std::expected<int, std::string>(std::unexpect, "bad")), prefix + "bad");
  EXPECT_EQ(text_of(std::expected<int, const char*>(std::unexpect, "raw")), prefix + "raw");
  // The inner error contributes its full text, "Operation timed out: " included, while the outer
  // kind becomes Config.
  EXPECT_EQ(text_of(std::expected<int, CorvaneError>(std::unexpect, CorvaneError::timeout("slow"))),
            prefix + "Operation timed out: slow");
  EXPECT_EQ(text_of(std::expected<int, ClientError>(std::unexpect)), prefix + "connection refused");
  EXPECT_EQ(text_of(std::expected<int, StreamedError>(std::unexpect, StreamedError{7})), prefix + "code 7");
  // error_code also has a stream operator, but that writes category and number, such as
  // "generic:2". error_text must therefore test for this type before it falls back to streaming.
  EXPECT_EQ(text_of(std::expected<void, std::error_code>(std::unexpect,
                                                         std::make_error_code(std::errc::no_such_file_or_directory))),
            prefix + "No such file or directory");
}

TEST(ErrorContextTest, WrapsTheDurationParserText) {
  const std::string text = "5x";
  auto parsed = parse_duration(text);
  // parse_duration gives an optional without a reason, so the expected that context needs is put
  // together here from the value or the parser's error text.
  std::expected<Duration, std::string> r =
      parsed ? std::expected<Duration, std::string>(*parsed)
             : std::expected<Duration, std::string>(std::unexpect, duration_parse_error(text));
  const Result<Duration> wrapped =
      context(r, CorvaneError::config, "Invalid restart delay configuration '" + text + "'");
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().to_string(),
            "Configuration error: Invalid restart delay configuration '5x': " + duration_parse_error(text));
}

}  // namespace
}  // namespace corvane
