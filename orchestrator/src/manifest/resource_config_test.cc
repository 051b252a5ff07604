/*
 * Covers reading in both flavours, the written form of cpu, and independence from the process
 * locale. The table cases go through check_cases, which also reads each written result back and
 * compares it. Infinite and NaN figures are tested outside the table, since their null reads back
 * as none and would fail that comparison.
 */
#include "manifest/resource_config.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "manifest/record_test_util.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

using testing_util::kJson;
using testing_util::kYaml;

// The cases pin the differences between flavours: a bare 512 is a valid memory text in YAML but a
// type error in JSON, and a quoted '~' stays text while a plain one means none. The unknown gpu
// key is ignored, and the output order is fixed whatever the input order.
TEST(ResourceConfigTest, Reading) {
  testing_util::check_cases(
      {
          {kJson, "{}", "{}"},
          {kYaml, "_:", "{}"},
          {kJson, R"({"cpu":0.5})", R"({"cpu":0.5})"},
          {kJson, R"({"cpu":2})", R"({"cpu":2.0})"},
          {kJson, R"({"cpu":0.1})", R"({"cpu":0.1})"},
          {kJson, R"({"cpu":-1.25,"memory":"","disk":"1GB","gpu":1})", R"({"memory":"","cpu":-1.25,"disk":"1GB"})"},
          {kJson, R"({"memory":null,"cpu":null,"disk":null})", "{}"},
          {kJson, R"({"memory":512})", "error: memory: invalid type: integer `512`, expected a string"},
          {kJson, R"({"cpu":"0.5"})", "error: cpu: invalid type: string \"0.5\", expected f32"},
          {kJson, R"({"cpu":1,"cpu":2})", "error: duplicate field `cpu`"},
          {kYaml, "memory: 512\ndisk: true\ncpu: 1", R"({"memory":"512","cpu":1.0,"disk":"true"})"},
          {kYaml, "memory:\ncpu: ~\ndisk: null", "{}"},
          {kYaml, "memory: Null\ndisk: NULL", "{}"},
          {kYaml, "memory: '~'", R"({"memory":"~"})"},
          {kYaml, "cpu: '0.5'", "error: cpu: invalid type: string \"0.5\", expected f32"},
          {kYaml, "memory: [1]", "error: memory: invalid type: sequence, expected a string"},
          {kJson, R"({"_":null})", "error: invalid type: null, expected struct ResourceConfig"},
          {kYaml, "_: ~", "error: invalid type: null, expected struct ResourceConfig"},
          // Positional form, JSON only: exactly three values.
          {kJson, "[null,0.5,null]", R"({"cpu":0.5})"},
          {kJson, R"(["1MB",null,"2GB"])", R"({"memory":"1MB","disk":"2GB"})"},
          {kJson, "[]", "error: invalid length 0, expected struct ResourceConfig with 3 elements"},
          {kJson, "[null,null,null,null]", "error: invalid length 4, expected struct ResourceConfig with 3 elements"},
          {kYaml, "[~, 0.5, ~]", "error: invalid type: sequence, expected struct ResourceConfig"},
      },
      read_resource_config, testing_util::write_json);
}

// Whole numbers keep a fraction, so 2.0f is written 2.0, and one third needs just the digits that
// give the same float back. The largest float switches to an exponent.
TEST(ResourceConfigTest, CpuIsWrittenInItsShortestForm) {
  struct CpuCase {
    float cpu;
    std::string json;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& c : std::vector<CpuCase>{
           {0.1f, R"({"cpu":0.1})"},
           {2.0f, R"({"cpu":2.0})"},
           {0.0f, R"({"cpu":0.0})"},
           {1.0f / 3.0f, R"({"cpu":0.33333334})"},
           {16777216.0f, R"({"cpu":16777216.0})"},
           {std::numeric_limits<float>::max(), R"({"cpu":3.4028235e+38})"},
           {inf, R"({"cpu":null})"},
           {std::nanf(""), R"({"cpu":null})"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(compact_json(to_json(ResourceConfig{std::nullopt, c.cpu, std::nullopt})), c.json);
  }
  // Beyond the float range a cpu becomes an infinity, written as null, read back as none.
  auto p = testing_util::parse_value(R"({"cpu":1e40})", testing_util::kJson);
  // 1e40 lies above the largest float, about 3.4e38, yet the read succeeds instead of reporting an
  // error.
  auto r = read_resource_config(*p.node, doc::Flavor::Json);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->cpu.has_value());
  EXPECT_TRUE(std::isinf(*r->cpu));
  EXPECT_EQ(compact_json(to_json(*r)), R"({"cpu":null})");
}

// Switches the process to German (decimal comma) for its lifetime, building that locale with
// localedef into a temporary directory when the system lacks it; back to "C" at the end.
class CommaLocale {
 public:
  CommaLocale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return;
    // The directory carries the locale's own name because the C library looks for that name under
    // LOCPATH.
    const std::string out = (dir_.path() / "de_DE.UTF-8").string();
    // On failure the locale stays as it was, and active() lets the test skip instead of fail.
    if (std::system(("localedef -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1").c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  ~CommaLocale() {
    // The locale is process-wide, so it must be reset for later tests. Members are destroyed after
    // this body, so the process has left the built locale before dir_ goes.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  // Asks the C library for the decimal point in force, which covers the installed locale, the
  // built one and a failed build alike.
  bool active() const { return *std::localeconv()->decimal_point == ','; }

 private:
  testing::TempDir dir_;
};

// With a decimal comma in force, printf would write 0,5 and strtof would stop at the point and
// read 0.25 as 0. Both directions must therefore avoid the locale's rules.
TEST(ResourceConfigTest, CpuIgnoresTheLocale) {
  CommaLocale german;
  if (!german.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  EXPECT_EQ(compact_json(to_json(ResourceConfig{std::nullopt, 0.5f, std::nullopt})), R"({"cpu":0.5})");
  for (auto flavor : {kJson, kYaml}) {
    auto p = testing_util::parse_value(flavor == kJson ? R"({"cpu":0.25})" : "cpu: 0.25", flavor);
    auto r = read_resource_config(*p.node, flavor);
    ASSERT_TRUE(r.has_value());
    // 0.25 is exact in binary, so plain equality holds.
    EXPECT_EQ(r->cpu, 0.25f);
  }
}

}  // namespace
}  // namespace corvane
