/*
 * Checks the overrides from text to effect. Reading and writing are tested together by a round
 * trip that also compares error messages with their paths, then at the size of a large document.
 * The direct writer is held against the JSON tree's text, with inputs chosen to take either of its
 * two routes. The last tests apply overrides to small manifests and look at the env, args and log
 * events that result.
 */
#include "manifest/service_overrides.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manifest/json_text.h"
#include "manifest/manifest.h"
#include "manifest/manifest_test_util.h"
#include "util/log.h"

namespace corvane {
namespace {

using testing_util::read_manifest_text;

// The overrides read from `text` and written again, or "error: [path: ]message".
std::string round_trip(std::string_view text) {
  auto read = read_service_overrides_json(text);
  // An error at the document's root has an empty path, and then the message stands alone, without
  // the colon.
  if (!read) return "error: " + (read.error().path.empty() ? "" : read.error().path + ": ") + read.error().message;
  const std::string written = to_json_text(*read);
  auto again = read_service_overrides_json(written);
  // The written text may differ from the input, since defaults are filled in and unknown keys
  // dropped, so it is the values that are compared. EXPECT is used because gtest's ASSERT macros
  // need a function that returns void.
  EXPECT_TRUE(again && *again == *read) << written;
  return written;
}

TEST(ServiceOverridesTest, ReadAndWrite) {
  // What an override without members is written as: all four keys with their defaults.
  const std::string empty = R"({"env":{},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"})";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"api":{}})", R"({"api":)" + empty + "}"},
      {R"({"b":{"args_merge_strategy":"replace","args":["-v"],"note":1},"a":{"env":{"X":"1"},"env_merge_strategy":"replace"}})",
       R"({"a":{"env":{"X":"1"},"env_merge_strategy":"replace","args":[],"args_merge_strategy":"merge"},)"
       R"("b":{"env":{},"env_merge_strategy":"merge","args":["-v"],"args_merge_strategy":"replace"}})"},
      // A service key given twice keeps the later entry.
      {R"({"api":{"args":["1"]},"api":{}})", R"({"api":)" + empty + "}"},
      {R"({"api":{"env_merge_strategy":"Replace"}})",
       "error: api.env_merge_strategy: unknown variant `Replace`, expected `merge` or `replace`"},
      {R"({"api":{"env":null}})", "error: api.env: invalid type: null, expected a map"},
      {R"({"api":{"args_merge_strategy":null}})",
       "error: api.args_merge_strategy: invalid type: null, expected variant identifier"},
      {R"({"api":{"args":["a",2]}})", "error: api.args[1]: invalid type: integer `2`, expected a string"},
      {R"({"api":{"args":[],"args":[]}})", "error: api: duplicate field `args`"},
      // Overrides reach the child after validation: no NUL, no "=" in an environment name.
      {R"({"api":{"args":["a","b\u0000"]}})",
       "error: api.args[1]: invalid value: string \"b\\0\", expected a string without NUL"},
      {R"({"api":{"env":{"A=B":"v"}}})",
       "error: api.env: invalid value: string \"A=B\", expected an environment variable name without '=' or NUL"},
      {R"({"api":{"env":{"K\u0000":"v"}}})",
       "error: api.env: invalid value: string \"K\\0\", expected an environment variable name without '=' or NUL"},
      {R"({"api":{"env":{"K":"v\u0000"}}})",
       "error: api.env.K: invalid value: string \"v\\0\", expected a string without NUL"},
      {R"({"api":5})", "error: api: invalid type: integer `5`, expected struct ServiceOverride"},
      {"[]", "error: invalid type: sequence, expected struct ServiceOverrides"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(round_trip(c.text), c.expected);
  }
  EXPECT_FALSE(read_service_overrides_json("api: {}"));  // JSON only
}

// Many entries (the API's body limit holds some 80,000) are written whole, in key order, and read
// back the same; the writer keeps them in order without looking each key up among the others.
TEST(ServiceOverridesTest, ManyEntriesRoundTrip) {
  ServiceOverrides many;
  for (int i = 0; i < 80000; ++i) {
    ServiceOverride& o = many.services["svc-" + std::to_string(i)];
    o.env["N"] = std::to_string(i);
    // Even numbers get Replace, so neighbouring entries differ and a mix-up between them would
    // show in the comparison.
    if (i % 2 == 0) o.args_merge_strategy = MergeStrategy::Replace;
  }
  const std::string text = to_json_text(many);
  // Keys sort as text, so svc-0 comes first and svc-1 second, but svc-10 would come before svc-2.
  // The prefix covers one whole entry and the comma to the next.
  EXPECT_TRUE(text.starts_with(R"({"svc-0":{"env":{"N":"0"},"env_merge_strategy":"merge","args":[],)"
                               R"("args_merge_strategy":"replace"},"svc-1":{)"));
  auto back = read_service_overrides_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == many);
}

// The text is the JSON writer's own, byte for byte: escapes, UTF-8 kept as it is, and bytes that
// are not UTF-8 replaced as the writer replaces them.
TEST(ServiceOverridesTest, TextIsTheJsonWritersText) {
  auto one = [](std::string key, ServiceOverride o) {
    ServiceOverrides out;
    out.services.emplace(std::move(key), std::move(o));
    return out;
  };
  ServiceOverride escapes;
  // 0x1f is the last control character that JSON requires to be escaped and 0x7f lies outside that
  // range, so the pair tests the upper boundary.
  escapes.env = {{"Q\"\\", "a\b\f\n\r\tz"}, {"C\x01", std::string("\x1f\x7f", 2)}};
  escapes.args = {"", "/", "\u2028"};
  escapes.env_merge_strategy = MergeStrategy::Replace;
  ServiceOverride unicode;
  unicode.env = {{"NAME", "\u00e9t\u00e9"}, {"\u65e5\u672c", "\U0001F600"}};
  unicode.args = {"--caf\u00e9"};
  ServiceOverride invalid;
  invalid.env = {{"K",
                  "a\xff"
                  "b"}};
  // 0xc3 opens a two-byte sequence whose second byte is absent.
  invalid.args = {"\xc3"};
  ServiceOverrides several = one("b", escapes);
  // Added after "b" but written before it, as the map orders the services.
  several.services.emplace("a", unicode);
  several.services.emplace("\u00e9", ServiceOverride{});
  // The 0xfe key and the `invalid` override make valid_utf8 fail, one through a service key and
  // the other through a value and an argument, so these two take the tree's route. The others are
  // written directly.
  const ServiceOverrides cases[] = {
      {},
      one("api", {}),
      one("api", escapes),
      one("\u00fcber-\U0001F680", unicode),
      one("\xfe", {}),
      one("api", invalid),
      several,
  };
  for (const ServiceOverrides& c : cases) {
    const std::string expected = compact_json(to_json(c));
    SCOPED_TRACE(expected);
    EXPECT_EQ(to_json_text(c), expected);
  }
}

TEST(ServiceOverridesTest, MergeAndReplace) {
  struct Case {
    std::string override;
    std::string env;   // the service's env after applying, as JSON
    std::string args;  // and its args
  };
  // The service starts with env A=1, B=2 and args A, B. The third and fourth rows replace with
  // nothing given, which empties that one part and leaves the other alone, so the two strategies
  // work independently.
  const Case cases[] = {
      {"{}", R"({"A":"1","B":"2"})", R"(["A","B"])"},
      {R"({"env":{"B":"two","C":"3"},"args":["B","C"]})", R"({"A":"1","B":"two","C":"3"})", R"(["A","B","B","C"])"},
      {R"({"env_merge_strategy":"replace"})", "{}", R"(["A","B"])"},
      {R"({"args_merge_strategy":"replace"})", R"({"A":"1","B":"2"})", "[]"},
      {R"({"env":{"C":"3"},"env_merge_strategy":"replace","args":["C"],"args_merge_strategy":"replace"})",
       R"({"C":"3"})", R"(["C"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override);
    // Read anew for each case, since applying an override changes the manifest.
    Manifest m = read_manifest_text(
        R"({"version":"1","services":{"api":{"label":"","source":"s","type":"binary","env":{"A":"1","B":"2"},"args":["A","B"]}}})");
    // The key "missing" matches no service. The size check at the end makes sure that it did not
    // add one.
    auto overrides = read_service_overrides_json(R"({"api":)" + c.override + R"(,"missing":{"args":["z"]}})");
    ASSERT_TRUE(overrides);
    m.override_with(*overrides);
    const auto& bin = *m.services.at("api").config.binary();
    // Maps are dumped in key order, so comparing the text is stable.
    EXPECT_EQ(nlohmann::ordered_json(bin.env).dump(), c.env);
    EXPECT_EQ(nlohmann::ordered_json(bin.args).dump(), c.args);
    EXPECT_EQ(m.services.size(), 1u);
  }
}

TEST(ServiceOverridesTest, MatchedByKeyAndStaticServicesWarn) {
  // Names differ from keys on purpose: the override for "backend" is a service's name, not its
  // key, and must not reach "api".
  Manifest m = read_manifest_text(R"({"version":"1","services":{
      "web":{"name":"site","label":"","source":"s","type":"static","port":80,"runtime_config":{"A":"1"}},
      "api":{"name":"backend","label":"","source":"s","type":"binary"}}})");
  // A copy taken before applying, to show that the static service is left as it was,
  // runtime_config included, even under a replace strategy.
  const Service web = m.services.at("web");
  auto overrides = read_service_overrides_json(
      R"({"web":{"env_merge_strategy":"replace","args":["x"]},"backend":{"args":["no"]},"api":{"args":["yes"]}})");
  ASSERT_TRUE(overrides);
  // The sink must exist before the overrides are applied in order to catch the warning.
  log::CaptureSink sink;
  m.override_with(*overrides);
  EXPECT_EQ(m.services.at("web"), web);
  EXPECT_EQ(m.services.at("api").config.binary()->args, std::vector<std::string>{"yes"});
  EXPECT_TRUE(sink.contains(log::Level::Warn, "corvane::manifest::service",
                            "Service overrides do not apply to Static services (service: site)"));
  // A single event: the unmatched "backend" override logs nothing, and neither does the one
  // applied to "api".
  EXPECT_EQ(sink.events().size(), 1u);
}

}  // namespace
}  // namespace corvane
