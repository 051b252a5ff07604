/*
 * Pins how a service is read from JSON and YAML and how it is written back. Most tests are tables
 * run through the reader and then the writer, each row giving a flavour, an input and either the
 * exact written text or the error. Because whole texts are compared, member order and filled-in
 * defaults are part of what is checked. The expected texts are put together from shared fragments,
 * so a changed default is corrected in one place. The last two tests cover writing into an
 * existing object and turning the shutdown text into a duration.
 */
#include "manifest/service.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "manifest/record_test_util.h"

namespace corvane {
namespace {

using testing_util::kJson;
using testing_util::kYaml;

// The written form of a default health check. Its member order matters, since it is compared as
// text.
const std::string kHealth =
    R"({"method":"http","endpoint":"/health","delay":"0s","interval":"10s","timeout":"3s","retries":3})";
const std::string kRestart = R"({"mode":"limited","attempts":3,"delay":"15s","max_delay":"5m"})";
// Only type and port come from the input rows; the other members are the static defaults. The
// fragment has no braces because configuration keys stand at the service's own level.
const std::string kStatic8080 =
    R"("type":"static","port":8080,"root_path":"/","index_file":"index.html","spa_mode":false,"runtime_config":{})";
const std::string kBinary = R"("type":"binary","env":{},"args":[])";

// The written form of a service whose own fields past `source` are defaults.
std::string with_defaults(const std::string& head, const std::string& config, const std::string& shutdown = "5s") {
  // `head` holds the members up to `source`, without braces or a closing comma. `depends_on` and
  // `variants` are written after the shutdown timeout and before the type, so rows that expect
  // them put them at the front of `config`.
  return "{" + head + R"(,"resources":{},"health_check":)" + kHealth + R"(,"restart":)" + kRestart +
         R"(,"shutdown_timeout":")" + shutdown + "\"," + config + "}";
}

// An empty name is still written, while an absent description, dependency list or variants member
// is not.
const std::string kMinimal = with_defaults(R"("name":"","label":"API","source":"https://x/a.zip")", kStatic8080);

// The same service in either flavour, with its members in another order or with an unknown member
// such as `owner`, gives one and the same written text.
TEST(ServiceTest, MinimalServiceTakesTheDefaults) {
  testing_util::check_cases(
      {
          {kJson, R"({"label":"API","source":"https://x/a.zip","type":"static","port":8080})", kMinimal},
          {kYaml, "label: API\nsource: https://x/a.zip\ntype: static\nport: 8080", kMinimal},
          {kJson, R"({"port":8080,"type":"static","owner":"me","source":"https://x/a.zip","label":"API"})", kMinimal},
      },
      read_service, testing_util::write_json);
}

// Missing fields are reported in the order label, source, type, whatever else is wrong: a row with
// the type `bogus` and no label fails on the label. In the rows keyed `_`, the outcome is that of
// the bare value under the key: `~` fails as null, while an empty YAML value counts as a mapping
// without entries and so lacks a label.
TEST(ServiceTest, RequiredFieldsAndTheirOrder) {
  testing_util::check_cases(
      {
          {kJson, R"({"source":"s","type":"static","port":8080})", "error: missing field `label`"},
          {kJson, R"({"type":"static","port":8080})", "error: missing field `label`"},
          {kJson, R"({"Label":"x","source":"s","type":"binary"})", "error: missing field `label`"},
          {kJson, R"({"label":"x","type":"static","port":8080})", "error: missing field `source`"},
          {kJson, R"({"label":"x","source":"s"})", "error: missing field `type`"},
          {kJson, R"({"source":"s","type":"bogus"})", "error: missing field `label`"},
          {kYaml, "_:", "error: missing field `label`"},
          // Own fields are read before the configuration, whatever their order.
          {kJson, R"({"type":"binary","port":"x","label":"a","source":"s","name":5})",
           "error: name: invalid type: integer `5`, expected a string"},
          {kJson, R"({"label":"a","source":"s","type":"binary","env":{"A":1}})",
           "error: env.A: invalid type: integer `1`, expected a string"},
          {kJson, R"({"name":"a","name":"b","label":"a","source":"s","type":"binary"})",
           "error: duplicate field `name`"},
          // The service itself must be a mapping.
          {kJson, "5", "error: invalid type: integer `5`, expected struct Service"},
          {kJson, R"("api")", "error: invalid type: string \"api\", expected struct Service"},
          {kJson, "[]", "error: invalid type: sequence, expected struct Service"},
          {kJson, R"({"_":null})", "error: invalid type: null, expected struct Service"},
          {kYaml, "_: ~", "error: invalid type: null, expected struct Service"},
      },
      read_service, testing_util::write_json);
}

// JSON is strict: null passes only for the optional description and variants, and a number is no
// text. YAML takes the scalar 8080 as the text `8080` and `null` as the text `null` where a text
// is required. It also tells an empty value from `~`: empty `resources` gives the defaults and
// empty `depends_on` an empty list, but `~` fails for both. Empty `health_check` fails too,
// because a mapping without entries lacks `method`.
TEST(ServiceTest, OwnFieldKindsByFlavour) {
  // Left open after a comma, so that each row adds its members and the closing brace.
  const std::string head = R"({"label":"a","source":"s","type":"binary",)";
  // Ends in a line break, so that each row can add its key as a new line.
  const std::string yhead = "label: a\nsource: s\ntype: binary\n";
  const std::string base = R"("name":"","label":"a","source":"s")";
  testing_util::check_cases(
      {
          {kJson, head + R"("description":null,"variants":null})", with_defaults(base, kBinary)},
          {kJson, head + R"("depends_on":null})", "error: depends_on: invalid type: null, expected a sequence"},
          {kJson, head + R"("depends_on":["db",5]})",
           "error: depends_on[1]: invalid type: integer `5`, expected a string"},
          {kJson, R"({"label":null,"source":"s","type":"binary"})",
           "error: label: invalid type: null, expected a string"},
          {kJson, head + R"("health_check":null})",
           "error: health_check: invalid type: null, expected struct HealthCheckConfig"},
          {kJson, head + R"("resources":null})",
           "error: resources: invalid type: null, expected struct ResourceConfig"},
          {kJson, head + R"("restart":null})", "error: restart: invalid type: null, expected struct RestartConfig"},
          {kJson, head + R"("health_check":{"method":"tcp","delay":1}})",
           "error: health_check.delay: invalid type: integer `1`, expected a string"},
          {kJson, head + R"("variants":{"darwin":{"source":1}}})",
           "error: variants.darwin.source: invalid type: integer `1`, expected a string"},
          {kJson, head + R"("variants":[]})", "error: variants: invalid type: sequence, expected a map"},
          // YAML takes any scalar as an own text; null forms only where a field is optional.
          {kYaml, "label: null\nsource: 8080\nname: true\ntype: binary\nshutdown_timeout: 10",
           with_defaults(R"("name":"true","label":"null","source":"8080")", kBinary, "10")},
          {kYaml, "label:\nsource: s\ntype: binary\ndescription: ~\ndepends_on:\nvariants:",
           with_defaults(R"("name":"","label":"","source":"s")", kBinary)},
          {kYaml, "label: a\nsource: s\ntype: binary\nresources:\nhealth_check: {method: tcp}\nrestart:",
           "{" + base +
               R"(,"resources":{},"health_check":{"method":"tcp","delay":"0s","interval":"10s","timeout":"3s","retries":3},"restart":)" +
               kRestart + R"(,"shutdown_timeout":"5s",)" + kBinary + "}"},
          {kYaml, yhead + "depends_on: ~", "error: depends_on: invalid type: null, expected a sequence"},
          {kYaml, yhead + "resources: ~", "error: resources: invalid type: null, expected struct ResourceConfig"},
          {kYaml, yhead + "health_check:", "error: health_check: missing field `method`"},
          {kYaml, yhead + "label: b", "error: duplicate field `label`"},
          {kYaml, yhead + "depends_on: [db, 5, ~]", with_defaults(base, R"("depends_on":["db","5","~"],)" + kBinary)},
      },
      read_service, testing_util::write_json);
}

// The first row gives its members in nearly reverse order to show that the writer uses its own,
// with variants sorted by key: `darwin` comes before `linux-amd64` although it was given second. A
// repeated key inside variants keeps the later value, unlike a repeated own field, which is an
// error. An aliased record is written out in full at both places.
TEST(ServiceTest, WriterOrderAndOptionalEntries) {
  testing_util::check_cases(
      {
          {kJson,
           R"({"type":"binary","binary":"bin/api","variants":{"linux-amd64":{},"darwin":{"source":"d"}},"depends_on":["db"],"shutdown_timeout":"30s","restart":{"mode":"always"},"health_check":{"method":"tcp","port":1},"resources":{"memory":"512MB"},"source":"s","description":"The API","label":"Api","name":"api"})",
           R"({"name":"api","label":"Api","description":"The API","source":"s","resources":{"memory":"512MB"},"health_check":{"method":"tcp","port":1,"delay":"0s","interval":"10s","timeout":"3s","retries":3},"restart":{"mode":"always","attempts":3,"delay":"15s","max_delay":"5m"},"shutdown_timeout":"30s","depends_on":["db"],"variants":{"darwin":{"source":"d"},"linux-amd64":{}},"type":"binary","binary":"bin/api","env":{},"args":[]})"},
          // Present but empty variants are written as an empty object; a key given twice keeps the later.
          {kJson, R"({"label":"a","source":"s","type":"binary","variants":{}})",
           with_defaults(R"("name":"","label":"a","source":"s")", R"("variants":{},)" + kBinary)},
          {kYaml,
           "label: a\nsource: s\ntype: binary\nvariants:\n  darwin: {source: x}\n  darwin: {source: y}\n  linux:",
           with_defaults(R"("name":"","label":"a","source":"s")",
                         R"("variants":{"darwin":{"source":"y"},"linux":{}},)" + kBinary)},
          // An alias reads as its anchor's value.
          {kYaml,
           "label: a\nsource: s\ntype: binary\nhealth_check: &hc {method: tcp, port: 2}\n"
           "variants: {linux: {health_check: *hc}}",
           "{" + std::string(R"("name":"","label":"a","source":"s","resources":{},"health_check":)") +
               R"({"method":"tcp","port":2,"delay":"0s","interval":"10s","timeout":"3s","retries":3})" +
               R"(,"restart":)" + kRestart + R"(,"shutdown_timeout":"5s","variants":{"linux":{"health_check":)" +
               R"({"method":"tcp","port":2,"delay":"0s","interval":"10s","timeout":"3s","retries":3}}},)" + kBinary +
               "}"},
      },
      read_service, testing_util::write_json);
}

// The default configuration of a service is an empty binary one, so only the three texts need
// setting here.
TEST(ServiceTest, FieldsAreWrittenIntoAHoldersObject) {
  Service s;
  s.name = "api";
  s.label = "Api";
  s.source = "s";
  // The ordered kind keeps insertion order, which lets the test see that the existing member stays
  // first and the service's fields follow it.
  nlohmann::ordered_json into = {{"id", 7}};
  write_service_fields(s, into);
  // Dropping the first character removes the opening brace, so the service's members continue the
  // object that starts with `id`.
  EXPECT_EQ(compact_json(into),
            R"({"id":7,)" + with_defaults(R"("name":"api","label":"Api","source":"s")", kBinary).substr(1));
}

// The field keeps whatever text it was given, and the fallback happens only on conversion. A bare
// `10`, which the YAML reader accepts, has no unit and therefore means 5 seconds, not 10.
TEST(ServiceTest, ShutdownTimeoutFallsBackToFiveSeconds) {
  using std::chrono::seconds;
  EXPECT_EQ(default_shutdown_timeout(), "5s");
  // `0s` is a valid duration and stays zero; the empty text, a word and a number without a unit
  // fall back.
  const std::vector<std::pair<std::string, Duration>> cases = {
      {"0s", seconds(0)}, {"30s", seconds(30)}, {"1m", seconds(60)}, {"2m", seconds(120)},
      {"", seconds(5)},   {"soon", seconds(5)}, {"10", seconds(5)},
  };
  for (const auto& [text, expected] : cases) {
    Service s;
    s.shutdown_timeout = text;
    EXPECT_EQ(s.shutdown_timeout_duration(), expected) << text;
  }
}

}  // namespace
}  // namespace corvane
