#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/manifest_test_util.h"

namespace corvane {
namespace {

using testing_util::json_text;
using testing_util::read_service_text;

const Platform kMac{"darwin", "arm64"};

// A service text with the base fields and the given extra members.
std::string service(const std::string& extra) {
  return R"({"label":"L","source":"base.zip","type":"binary","port":8080,"binary":"bin/app","env":{"A":"1"},)"
         R"("args":["x"],"resources":{"memory":"1G","cpu":2},"restart":{"mode":"always"})" +
         (extra.empty() ? "" : "," + extra) + "}";
}

TEST(ServiceResolveTest, VariantChoiceAndReplacement) {
  struct Case {
    std::string variants;  // the "variants" member, or empty for none
    std::string expected;  // the resolved service, as a service text
  };
  const std::string base = service("");
  const Case cases[] = {
      {"", base},
      {R"("variants":{})", base},
      {R"("variants":{"darwin-arm64":{"source":"arm.zip"},"darwin":{"source":"mac.zip"}})",
       std::string(base).replace(base.find("base.zip"), 8, "arm.zip")},
      {R"("variants":{"darwin":{"source":"mac.zip"}})", std::string(base).replace(base.find("base.zip"), 8, "mac.zip")},
      // No other key is ever tried: another arch, another case, the arch alone.
      {R"("variants":{"darwin-amd64":{"source":"v"},"Darwin-arm64":{"source":"v"},"arm64":{"source":"v"}})", base},
      // A binary configuration replaces port, program, env and args together.
      {R"("variants":{"darwin-arm64":{"type":"binary","binary":"bin/app-arm64"}})",
       R"({"label":"L","source":"base.zip","type":"binary","binary":"bin/app-arm64",)"
       R"("resources":{"memory":"1G","cpu":2},"restart":{"mode":"always"}})"},
      // A static configuration turns the service into a static one with the static defaults.
      {R"("variants":{"darwin":{"type":"static","port":3000}})",
       R"({"label":"L","source":"base.zip","type":"static","port":3000,)"
       R"("resources":{"memory":"1G","cpu":2},"restart":{"mode":"always"}})"},
      // A variant without "type" has no configuration: the service keeps its own.
      {R"("variants":{"darwin":{"port":9000}})", base},
      // Records are replaced whole, with the variant's own defaults.
      {R"("variants":{"darwin":{"resources":{"memory":"2G"},"restart":{"attempts":9},)"
       R"("health_check":{"method":"tcp"}}})",
       R"({"label":"L","source":"base.zip","type":"binary","port":8080,"binary":"bin/app","env":{"A":"1"},)"
       R"("args":["x"],"resources":{"memory":"2G"},"restart":{"attempts":9},"health_check":{"method":"tcp"}})"},
  };
  for (const auto f : {doc::Flavor::Json, doc::Flavor::Yaml}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.variants);
      const Service s = read_service_text(service(c.variants), f);
      const Service before = s;
      auto resolved = s.resolve(kMac);
      ASSERT_TRUE(resolved);
      EXPECT_FALSE(resolved->variants);
      EXPECT_EQ(json_text(*resolved), json_text(read_service_text(c.expected)));
      EXPECT_EQ(s, before);
      // A resolved service resolves to itself.
      EXPECT_EQ(resolved->resolve(kMac).value(), *resolved);
    }
  }
}

TEST(ServiceResolveTest, ManifestFillsNamesAndLabelsFromKeys) {
  Manifest m = testing_util::read_manifest_text(R"({"version":"7","source":"m.json","services":{
      "web-ui":{"label":"","source":"s","type":"binary"},
      "my_service":{"name":"custom","label":"","source":"s","type":"binary"},
      "HTTPServer":{"label":" ","source":"s","type":"binary"},
      "X11Server":{"label":"","source":"s","type":"binary"},
      "-":{"label":"","source":"s","type":"binary"},
      "":{"label":"","source":"s","type":"binary"},
      "arm":{"label":"","source":"s","type":"binary","variants":{"darwin":{"source":"mac"}}}}})");
  ASSERT_TRUE(m.resolve(kMac));
  auto name_label = [&](const std::string& key) {
    const Service& s = m.services.at(key);
    return s.name + "|" + s.label;
  };
  EXPECT_EQ(name_label("web-ui"), "web-ui|Web Ui");
  EXPECT_EQ(name_label("my_service"), "custom|My Service");
  EXPECT_EQ(name_label("HTTPServer"), "HTTPServer| ");
  EXPECT_EQ(name_label("X11Server"), "X11Server|X 11 Server");
  EXPECT_EQ(name_label("-"), "-|");
  EXPECT_EQ(name_label(""), "|");
  EXPECT_EQ(m.services.at("arm").source, "mac");
  EXPECT_EQ(m.version, "7");
  EXPECT_EQ(m.source, "m.json");

  const Manifest once = m;
  ASSERT_TRUE(m.resolve(kMac));
  EXPECT_EQ(m, once);

  Manifest empty;
  empty.version = "1";
  ASSERT_TRUE(empty.resolve(kMac));
  EXPECT_TRUE(empty.services.empty());
}

}  // namespace
}  // namespace corvane
