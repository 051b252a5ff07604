#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <chrono>

#include "manifest/manifest_test_util.h"
#include "util/log.h"

namespace corvane {
namespace {

using testing_util::outcome;

constexpr std::string_view kApi = R"({"label":"","source":"s","type":"binary","binary":"b"})";

std::string with_services(std::string_view services) {
  return std::string(R"({"version":"1","services":{)") + std::string(services) + "}}";
}

// The written manifest, or the full error text of from_string.
std::string from_string(std::string_view text) {
  auto m = Manifest::from_string(text);
  return m ? to_json_text(*m) : m.error().to_string();
}

TEST(ManifestTest, FromStringReadsBothFlavoursAndFillsNames) {
  const std::string api =
      R"({"name":"api","label":"","source":"s","resources":{},)"
      R"("health_check":{"method":"http","endpoint":"/health","delay":"0s","interval":"10s",)"
      R"("timeout":"3s","retries":3},"restart":{"mode":"limited","attempts":3,"delay":"15s",)"
      R"("max_delay":"5m"},"shutdown_timeout":"5s","type":"binary","binary":"b","env":{},"args":[]})";
  const std::string expected = R"({"version":"1","services":{"api":)" + api + "}}";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {with_services(std::string(R"("api":)") + std::string(kApi)), expected},
      {"version: '1'\nservices:\n  api: {label: '', source: s, type: binary, binary: b}\n", expected},
      // YAML takes any scalar as a text: the version 1 reads as "1".
      {"version: 1\nservices:\n  api:\n    label: ''\n    source: s\n    type: binary\n    binary: b\n", expected},
      // JSON that is wrong in shape for the JSON reader may still read as YAML.
      {std::string(R"({"version":1,"services":{"api":)") + std::string(kApi) + "}}", expected},
      {R"({"version":"1","services":{}})", R"({"version":"1","services":{}})"},
      {"version: '1'\nservices:\n", R"({"version":"1","services":{}})"},
      // A blank version is content.
      {R"({"version":" ","services":{}})", R"({"version":" ","services":{}})"},
      // Unknown top-level keys are ignored and not written again.
      {"version: '1'\nowner: me\nservices: {}\n", R"({"version":"1","services":{}})"},
      // A service key given twice keeps the later entry.
      {with_services(R"("api":{"label":"x","source":"s","type":"binary"},"api":)" + std::string(kApi)), expected},
      // A name that differs from the key is kept.
      {with_services(R"("api":{"name":"other","label":"","source":"s","type":"binary","binary":"b"})"),
       R"({"version":"1","services":{"api":)" + std::string(api).replace(9, 3, "other") + "}}"},
      // source and applied_at: null gives none; an offset is converted to UTC.
      {R"({"version":"1","services":{},"source":null,"applied_at":null})", R"({"version":"1","services":{}})"},
      {"version: '1'\nservices: {}\nsource: ~\napplied_at:\n", R"({"version":"1","services":{}})"},
      {R"({"version":"1","services":{},"source":"/m.yaml","applied_at":"2026-01-02T05:04:05.5+02:00"})",
       R"({"version":"1","services":{},"source":"/m.yaml","applied_at":"2026-01-02T03:04:05.500Z"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(from_string(c.text), c.expected);
  }
}

TEST(ManifestTest, FromStringReportsTheYamlReadersError) {
  const std::string prefix = "Manifest error: Failed to parse as JSON or YAML: ";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"services":{}})", prefix + "missing field `version` at line 1 column 1"},
      {"version: '1'\n", prefix + "missing field `services` at line 1 column 1"},
      {R"({"version":"1","services":{},"version":"2"})", prefix + "duplicate field `version` at line 1 column 30"},
      {R"({"version":"1","services":[]})",
       prefix + "services: invalid type: sequence, expected a map at line 1 column 27"},
      {R"({"version":"1","services":{},"applied_at":"yesterday"})",
       prefix + "applied_at: invalid value: string \"yesterday\", expected an RFC 3339 timestamp at line 1 column 43"},
      {"[1, 2]", prefix + "invalid type: sequence, expected struct Manifest at line 1 column 1"},
      {with_services(R"("api":{"source":"s","type":"binary"})"),
       prefix + "services.api: missing field `label` at line 1 column 34"},
      {R"({"version":"1","services":{"api":{"label":"a","source":"s","type":"static","port":"x"}}})",
       prefix + "services.api.port: invalid type: string \"x\", expected u16 at line 1 column 83"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(from_string(c.text), c.expected);
  }
  // Text that is neither JSON nor YAML: the message carries the YAML reader's text.
  const std::string bad = "version: [1\n";
  auto yaml = doc::read_yaml(bad);
  ASSERT_FALSE(yaml);
  EXPECT_EQ(from_string(bad), prefix + yaml.error().to_string());
  EXPECT_NE(from_string(bad), prefix + doc::read_json(bad).error().to_string());
}

TEST(ManifestTest, FromStringLogsAndValidates) {
  log::CaptureSink sink;
  EXPECT_EQ(from_string(R"({"version":"","services":{}})"), "Manifest error: Manifest version cannot be empty");
  EXPECT_TRUE(sink.contains(log::Level::Debug, "corvane::manifest::manifest", "Parsing manifest string"));
  // Names are filled before validation, so a message names the key of a service without a name.
  EXPECT_EQ(from_string(with_services(R"("web":{"label":"","source":"","type":"binary","binary":"b"})")),
            "Manifest error: Service 'web' must have a 'source' field");
}

// Aliases repeat what they name: a manifest whose records would copy far more than its text is
// refused by the reader instead of exhausting memory.
TEST(ManifestTest, FromStringRefusesAManifestThatExpandsTooFar) {
  const std::string refused =
      "Manifest error: Failed to parse as JSON or YAML: the document expands to more than "
      "268435456 bytes (an alias counts as a copy of its anchor)";
  std::string args = "version: '1'\nbig: &big " + std::string(std::size_t{1} << 20, 'x') +
                     "\nservices:\n  a:\n"
                     "    label: ''\n    source: s\n    type: binary\n    binary: b\n    args: [*big";
  for (int k = 1; k < 200'000; ++k) args += ", *big";
  args += "]\n";
  EXPECT_EQ(from_string(args).substr(0, refused.size()), refused);

  // 300 services, each with an anchored map of 300 variants, each with an anchored list of 300 strings.
  const int n = 300;
  std::string nested = "version: '1'\nstrings: &s [";
  for (int k = 0; k < n; ++k) nested += k ? ", s" : "s";
  nested += "]\nvariants: &v\n";
  for (int k = 0; k < n; ++k) nested += "  p" + std::to_string(k) + ": {type: binary, binary: b, args: *s}\n";
  nested += "services:\n";
  for (int k = 0; k < n; ++k) {
    nested += "  s" + std::to_string(k) + ": {label: '', source: s, type: binary, binary: b, variants: *v}\n";
  }
  EXPECT_EQ(from_string(nested).substr(0, refused.size()), refused);
}

// Error texts quote a short prefix of a value, never the whole of it.
TEST(ManifestTest, ErrorsQuoteAShortPrefixOfAValue) {
  const std::string huge(1 << 20, 'q');
  const std::string error =
      from_string(with_services(R"("api":{"label":"","source":"s","type":"binary","args":")" + huge + R"("})"));
  EXPECT_NE(error.find("invalid type: string \"" + std::string(200, 'q') + "...\""), std::string::npos)
      << error.substr(0, 400);
  EXPECT_LT(error.size(), 1000u);
}

TEST(ManifestTest, JsonReaderNeitherFillsNorValidatesAndGivesThePath) {
  auto m = read_manifest_json(R"({"version":"","services":{"api":)" + std::string(kApi) + "}}");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->version, "");
  EXPECT_EQ(m->services.at("api").name, "");

  auto bad = read_manifest_json(with_services(R"("api":{"label":"a","source":"s","type":"binary","args":[1]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().path, "services.api.args[0]");
  // YAML is not JSON.
  EXPECT_FALSE(read_manifest_json("version: '1'\nservices: {}\n"));
}

TEST(ManifestTest, WriterOrderAndRoundTrip) {
  Manifest m = testing_util::read_manifest_text(
      with_services(std::string(R"("b":)") + std::string(kApi) + R"(,"a":)" + std::string(kApi)));
  EXPECT_EQ(to_json_text(m).substr(0, 36), R"({"version":"1","services":{"a":{"nam)");
  EXPECT_EQ(to_json_text(m).find("source\":\"/"), std::string::npos);
  m.source = "https://example.test/m.json";
  m.applied_at = Timestamp(std::chrono::seconds(1767322800));
  const std::string text = to_json_text(m);
  EXPECT_NE(text.find(R"(]}},"source":"https://example.test/m.json","applied_at":"2026-01-02T03:00:00Z"})"),
            std::string::npos)
      << text;
  auto back = read_manifest_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace corvane
