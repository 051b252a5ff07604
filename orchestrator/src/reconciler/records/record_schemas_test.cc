/*
 * Pins the parts of the schemas that are easy to break unnoticed: required lists, key order, the
 * 0.0 minimum and the order of reported components. Schemas are compared as dumped text where key
 * order and number form matter.
 */
#include "reconciler/records/record_schemas.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(RecordSchemasTest, ShapesAndReports) {
  const Json status = kServiceStatusSchema.schema();
  // Every key the status always writes (null when empty) is required; the log paths may be left out.
  EXPECT_EQ(status["required"],
            (Json{"state", "pid", "port", "started_at", "stopped_at", "error_message", "health", "restart"}));
  // The second raw string needs the j delimiter because its text contains a parenthesis followed
  // by a quote, which would end a plain one.
  EXPECT_EQ(status["properties"]["pid"].dump(),
            R"({"type":["integer","null"],"format":"int32",)"
            R"j("description":"Process ID if the service is running (for binary services)","minimum":0.0})j");
  EXPECT_EQ(kReconcilerStatusSchema.schema()["properties"]["services_total"].dump(),
            R"({"type":"integer","minimum":0.0})");
  const Json health = kHealthStatusSchema.schema();
  EXPECT_EQ(health["oneOf"][2]["required"], (Json{"status_reason", "status"}));
  EXPECT_EQ(kHealthInfoSchema.schema()["allOf"][0]["$ref"], "#/components/schemas/HealthStatus");

  SchemaList list;
  kServiceInstanceSchema.report(list);
  std::vector<std::string> names;
  for (const auto& [name, schema] : list) names.push_back(name);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "Service");
  EXPECT_EQ(names[1], "ServiceStatus");
  // What Service reports sits in between and is left open; only the four entries from
  // ServiceStatus are fixed at the tail.
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"ServiceState", "HealthInfo", "RestartInfo", "HealthStatus"}));
}

}  // namespace
}  // namespace corvane
