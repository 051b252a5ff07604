/*
 * Pins the JSON schemas built for the manifest types down to the order of their keys, reading them
 * through two calls: report(), which appends name and schema pairs to a list, and schema(), which
 * returns one schema as JSON. Two helpers reduce those results to plain string lists, so a
 * comparison fails on a changed order as well as on a missing entry. Where nested text matters,
 * the tests compare dump() output instead.
 */
#include "manifest/manifest_schemas.h"

#include <gtest/gtest.h>

#include "manifest/config_schemas.h"

namespace corvane {
namespace {

// Repeats are kept and nothing is sorted, so a comparison sees the exact sequence that report()
// appended.
std::vector<std::string> names(const SchemaList& list) {
  std::vector<std::string> out;
  for (const auto& [name, schema] : list) out.push_back(name);
  return out;
}

// Keys come out in the order the object iterates them. Json keeps insertion order, which is why an
// expectation can put "type" before "description".
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(ManifestSchemasTest, ReportsInOrderWithRepeats) {
  SchemaList list;
  kManifestSchema.report(list);
  // Thirteen entries for eight distinct names: the last five repeat earlier ones, so report() does
  // not deduplicate.
  EXPECT_EQ(names(list), (std::vector<std::string>{"Service", "ResourceConfig", "HealthCheckConfig", "RestartConfig",
                                                   "ServiceVariant", "ServiceConfig", "HealthCheckMethod",
                                                   "RestartMode", "ResourceConfig", "HealthCheckConfig",
                                                   "RestartConfig", "HealthCheckMethod", "RestartMode"}));
  // Compares each pair of entries: a name reported twice must carry equal schemas, or the result
  // would depend on which entry a consumer keeps.
  for (const auto& [name, schema] : list) {
    for (const auto& [other, again] : list) {
      if (name == other) {
        EXPECT_EQ(schema, again) << name;
      }
    }
  }
  SchemaList overrides;
  kServiceOverrideSchema.report(overrides);
  EXPECT_EQ(names(overrides), (std::vector<std::string>{"MergeStrategy", "MergeStrategy"}));
  SchemaList none;
  kServiceOverridesSchema.report(none);  // refers to ServiceOverride without reporting it
  EXPECT_TRUE(none.empty());
}

TEST(ManifestSchemasTest, KeywordAndPropertyOrders) {
  const Json manifest = kManifestSchema.schema();
  EXPECT_EQ(keys(manifest), (std::vector<std::string>{"type", "description", "required", "properties"}));
  EXPECT_EQ(keys(manifest["properties"]), (std::vector<std::string>{"applied_at", "services", "source", "version"}));
  // Braces around plain strings build a JSON array, and arrays compare in order: "version" must
  // come before "services", although the properties are listed alphabetically.
  EXPECT_EQ(manifest["required"], (Json{"version", "services"}));
  EXPECT_EQ(manifest["properties"]["services"].dump(),
            R"({"type":"object","description":"Services for current platform",)"
            R"("additionalProperties":{"$ref":"#/components/schemas/Service"},"propertyNames":{"type":"string"}})");

  // The service schema is a composition without a "type" of its own; its named fields sit in the
  // second allOf part.
  const Json service = kServiceSchema.schema();
  EXPECT_FALSE(service.contains("type"));
  EXPECT_EQ(keys(service), (std::vector<std::string>{"allOf", "description"}));
  EXPECT_EQ(keys(service["allOf"][1]["properties"]),
            (std::vector<std::string>{"depends_on", "description", "health_check", "label", "name", "resources",
                                      "restart", "shutdown_timeout", "source", "variants"}));
  EXPECT_EQ(service["allOf"][1]["properties"]["variants"]["type"], (Json{"object", "null"}));
  // A variant is one object of optional fields: one without "type" is as valid as one with it.
  const Json variant = kServiceVariantSchema.schema();
  EXPECT_EQ(keys(variant), (std::vector<std::string>{"type", "description", "properties"}));
  EXPECT_EQ(
      variant["properties"]["restart"].dump(),
      R"({"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/RestartConfig","description":"Restart policy override"}]})");

  const Json restart = kRestartConfigSchema.schema();
  EXPECT_FALSE(restart.contains("required"));
  EXPECT_TRUE(restart["description"].get<std::string>().starts_with(
      "Restart policy configuration with exponential backoff for crash loop protection\n\n# Purpose"));
  // Compared as text because a JSON number 0.0 equals 0 but dumps as "0.0".
  EXPECT_EQ(restart["properties"]["attempts"]["minimum"].dump(), "0");
  EXPECT_EQ(kRestartModeSchema.schema()["enum"], (Json{"never", "limited", "always"}));
  // The raw string needs the delimiter j because the description ends in `)"`, which would close a
  // plain R"( literal early.
  EXPECT_EQ(
      kResourceConfigSchema.schema()["properties"]["cpu"].dump(),
      R"j({"type":["number","null"],"format":"float","description":"CPU limit (e.g., 0.5 for 50% of one core)"})j");
}

TEST(ConfigSchemasTest, TaggedUnions) {
  const Json config = kServiceConfigSchema.schema();
  // A one-element array, not the string "type". The port is required only in the second
  // alternative, and only the first lets it be null.
  EXPECT_EQ(config["oneOf"][0]["required"], Json{"type"});
  EXPECT_EQ(config["oneOf"][1]["required"], (Json{"port", "type"}));
  EXPECT_EQ(
      config["oneOf"][0]["properties"]["port"].dump(),
      R"j({"type":["integer","null"],"format":"int32","description":"Port number (optional for binary services)","minimum":1,"maximum":65535})j");
  EXPECT_EQ(config["oneOf"][1]["properties"]["port"]["minimum"], 1);
  EXPECT_EQ(config["oneOf"][1]["properties"]["type"].dump(), R"({"type":"string","enum":["static"]})");
  const Json method = kHealthCheckMethodSchema.schema();
  // Must be an ASSERT: indexing a const array past its end is undefined, so the checks below may
  // not run on a shorter list.
  ASSERT_EQ(method["oneOf"].size(), 4u);
  EXPECT_EQ(method["oneOf"][0]["required"], (Json{"endpoint", "method"}));
  EXPECT_EQ(method["oneOf"][0]["properties"]["expected_status"].dump(),
            R"({"type":["array","null"],"items":{"type":"integer","format":"int32","minimum":0,"maximum":65535},)"
            R"j("description":"Expected HTTP status codes (defaults to [200] if not specified)"})j");
  // Unlike the HTTP status codes above, an exit code has no lower bound in the schema.
  EXPECT_FALSE(method["oneOf"][2]["properties"]["expected_exit_code"].contains("minimum"));
  const Json overrides = kServiceOverridesSchema.schema();
  EXPECT_EQ(keys(overrides), (std::vector<std::string>{"type", "description", "additionalProperties"}));
  EXPECT_EQ(keys(kServiceOverrideSchema.schema()["properties"]),
            (std::vector<std::string>{"args", "args_merge_strategy", "env", "env_merge_strategy"}));
  EXPECT_EQ(kHealthCheckConfigSchema.schema()["allOf"][0]["$ref"], "#/components/schemas/HealthCheckMethod");
}

}  // namespace
}  // namespace corvane
