/*
 * Checks how a health check record is read, written and queried. The table tests hand a shared
 * helper the flavour, the input and either the record's compact JSON or the exact error text, so a
 * change in wording or key order makes them fail. The other tests build their values in code and
 * call the record's functions directly.
 */
#include "manifest/health_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "manifest/record_test_util.h"

namespace corvane {
namespace {

using testing_util::kJson;
using testing_util::kYaml;

// The four timing entries at their defaults, with the closing brace but no leading comma. An
// expected text placed before it must therefore end in a comma and leave its own brace open.
const std::string kTiming = R"("delay":"0s","interval":"10s","timeout":"3s","retries":3})";
// Follows the quoted name in each unknown-variant error and lists the accepted names in index
// order, 0 to 3.
const std::string kUnknownMethod = ", expected one of `http`, `tcp`, `exec`, `logpattern`";

// Six entries, not seven: an absent expected_status is left out of the text, not written as null.
TEST(HealthCheckTest, DefaultIsWrittenWithItsSixEntries) {
  EXPECT_EQ(compact_json(to_json(HealthCheckConfig::defaults())),
            R"({"method":"http","endpoint":"/health","delay":"0s","interval":"10s","timeout":"3s","retries":3})");
  // Fails if defaults() and the struct's member initializers ever come to differ.
  EXPECT_EQ(HealthCheckConfig::defaults(), HealthCheckConfig{});
}

// The output order is fixed whatever the input order: method, its own fields, then timing. In the
// third case retries comes first and is still read as 0, while endpoint is dropped because tcp has
// only a port. For expected_status, null counts as absent, but an empty list is a value and is
// written back. Both ends of the i32 range are accepted as exit codes.
TEST(HealthCheckTest, Methods) {
  testing_util::check_cases(
      {
          {kJson, R"({"method":"tcp"})", R"({"method":"tcp",)" + kTiming},
          {kYaml, "method: tcp", R"({"method":"tcp",)" + kTiming},
          // Keys of other shapes and unknown keys are dropped; timing keys may stand anywhere.
          {kJson, R"({"retries":0,"endpoint":"/x","port":9000,"colour":1,"method":"tcp"})",
           R"({"method":"tcp","port":9000,"delay":"0s","interval":"10s","timeout":"3s","retries":0})"},
          {kJson, R"({"method":"http","endpoint":"/health","expected_status":null})",
           R"({"method":"http","endpoint":"/health",)" + kTiming},
          {kJson, R"({"method":"http","endpoint":"health","expected_status":[]})",
           R"({"method":"http","endpoint":"health","expected_status":[],)" + kTiming},
          {kYaml, "method: http\nendpoint: /ok\nexpected_status: [200, 204]",
           R"({"method":"http","endpoint":"/ok","expected_status":[200,204],)" + kTiming},
          {kJson, R"({"method":"exec","command":["true"],"expected_exit_code":-1})",
           R"({"method":"exec","command":["true"],"expected_exit_code":-1,)" + kTiming},
          {kJson, R"({"method":"exec","command":[],"expected_exit_code":2147483647})",
           R"({"method":"exec","command":[],"expected_exit_code":2147483647,)" + kTiming},
          {kJson, R"({"method":"exec","command":["true"],"expected_exit_code":-2147483648})",
           R"({"method":"exec","command":["true"],"expected_exit_code":-2147483648,)" + kTiming},
          {kJson, R"({"method":"logpattern","pattern":"ready"})",
           R"({"method":"logpattern","pattern":"ready","indicates_health":true,)" + kTiming},
          {kYaml, "method: logpattern\npattern: 'error'\nindicates_health: false\ndelay: 1s",
           R"({"method":"logpattern","pattern":"error","indicates_health":false,"delay":"1s","interval":"10s","timeout":"3s","retries":3})"},
          // An index chooses the shape.
          {kJson, R"({"method":2,"command":["a","b"]})", R"({"method":"exec","command":["a","b"],)" + kTiming},
          {kYaml, "method: 3\npattern: x",
           R"({"method":"logpattern","pattern":"x","indicates_health":true,)" + kTiming},
      },
      read_health_check, testing_util::write_json);
}

// Names must match exactly, so HTTP and log_pattern are refused. An error in a value starts with
// its path, down to the element as in expected_status[1]. 70000 is above the u16 maximum of 65535,
// and 2147483648 is one above that of i32. A default covers only an absent key: without
// indicates_health the result is true, but null is an error.
TEST(HealthCheckTest, MethodErrors) {
  testing_util::check_cases(
      {
          {kJson, R"({})", "error: missing field `method`"},
          {kYaml, "_:", "error: missing field `method`"},
          {kJson, R"({"method":"http"})", "error: missing field `endpoint`"},
          {kJson, R"({"method":"exec"})", "error: missing field `command`"},
          {kYaml, "method: logpattern", "error: missing field `pattern`"},
          {kJson, R"({"method":"log_pattern"})", "error: method: unknown variant `log_pattern`" + kUnknownMethod},
          {kJson, R"({"method":"HTTP"})", "error: method: unknown variant `HTTP`" + kUnknownMethod},
          {kYaml, "method: Http", "error: method: unknown variant `Http`" + kUnknownMethod},
          {kJson, R"({"method":4})", "error: method: invalid value: integer `4`, expected variant index 0 <= i < 4"},
          {kJson, R"({"method":true})", "error: method: invalid type: boolean `true`, expected variant identifier"},
          {kJson, R"({"method":"tcp","method":"tcp"})", "error: duplicate field `method`"},
          {kJson, R"({"method":"http","endpoint":"/a","endpoint":"/b"})", "error: duplicate field `endpoint`"},
          {kJson, R"({"method":"logpattern","pattern":"x","indicates_health":null})",
           "error: indicates_health: invalid type: null, expected a boolean"},
          {kJson, R"({"method":"http","endpoint":null})", "error: endpoint: invalid type: null, expected a string"},
          {kYaml, "method: http\nendpoint: 5", "error: endpoint: invalid type: integer `5`, expected a string"},
          {kJson, R"({"method":"tcp","port":"8080"})", "error: port: invalid type: string \"8080\", expected u16"},
          {kYaml, "method: tcp\nport: \"8080\"", "error: port: invalid type: string \"8080\", expected u16"},
          {kJson, R"({"method":"http","endpoint":"/","expected_status":[200,70000]})",
           "error: expected_status[1]: invalid value: integer `70000`, expected u16"},
          {kJson, R"({"method":"exec","command":["true"],"expected_exit_code":2147483648})",
           "error: expected_exit_code: invalid value: integer `2147483648`, expected i32"},
          {kJson, R"({"method":"exec","command":null})", "error: command: invalid type: null, expected a sequence"},
      },
      read_health_check, testing_util::write_json);
}

// retries takes the u32 maximum 4294967295, while one more or -1 fails. Timing texts are kept
// without being parsed as durations, so the YAML values 5 and ~ come through as text. An input
// whose only key is _ stands for the bare value under it: YAML ~ is refused as a record, unlike
// the empty value in MethodErrors, which counts as an empty mapping.
TEST(HealthCheckTest, TimingFields) {
  testing_util::check_cases(
      {
          {kJson, R"({"method":"tcp","retries":4294967295})",
           R"({"method":"tcp","delay":"0s","interval":"10s","timeout":"3s","retries":4294967295})"},
          {kJson, R"({"method":"tcp","retries":-1})", "error: retries: invalid value: integer `-1`, expected u32"},
          {kJson, R"({"method":"tcp","retries":4294967296})",
           "error: retries: invalid value: integer `4294967296`, expected u32"},
          {kYaml, "method: tcp\nretries: '3'", "error: retries: invalid type: string \"3\", expected u32"},
          // JSON wants a string; YAML takes any scalar as the text written.
          {kJson, R"({"method":"tcp","delay":5})", "error: delay: invalid type: integer `5`, expected a string"},
          {kJson, R"({"method":"tcp","timeout":null})", "error: timeout: invalid type: null, expected a string"},
          {kYaml, "method: tcp\ndelay: 5\ninterval: ~\ntimeout:",
           R"({"method":"tcp","delay":"5","interval":"~","timeout":"","retries":3})"},
          {kYaml, "method: tcp\ndelay: [1s]", "error: delay: invalid type: sequence, expected a string"},
          // The timing fields are read before the method, whatever their order.
          {kJson, R"({"method":"bogus","delay":5})", "error: delay: invalid type: integer `5`, expected a string"},
          {kJson, R"({"method":"tcp","delay":"1s","delay":"2s"})", "error: duplicate field `delay`"},
          // The record itself must be a mapping.
          {kJson, R"({"_":null})", "error: invalid type: null, expected struct HealthCheckConfig"},
          {kJson, R"([])", "error: invalid type: sequence, expected struct HealthCheckConfig"},
          {kYaml, "_: ~", "error: invalid type: null, expected struct HealthCheckConfig"},
      },
      read_health_check, testing_util::write_json);
}

TEST(HealthCheckTest, Durations) {
  HealthCheckConfig h;
  h.delay = "2s";
  // Comparing a std::expected with a plain value is true only when it holds a value, so a parse
  // error fails these checks too.
  EXPECT_EQ(h.delay_duration(), std::chrono::seconds(2));
  EXPECT_EQ(h.timeout_duration(), std::chrono::seconds(3));
  // The YAML reader lets both a number without a unit and an empty text through, as TimingFields
  // shows, so the error first appears when the duration is asked for.
  h.delay = "5";
  h.timeout = "";
  EXPECT_FALSE(h.delay_duration().has_value());
  EXPECT_FALSE(h.timeout_duration().has_value());
  EXPECT_FALSE(h.delay_duration().error().empty());
}

TEST(HealthCheckTest, HttpUrl) {
  using M = HealthCheckMethod;
  EXPECT_EQ((M{M::Http{"/health", {}}}).http_url(8080), "http://localhost:8080/health");
  // No slash is inserted, so an endpoint without a leading one runs straight into the port number.
  EXPECT_EQ((M{M::Http{"health", {}}}).http_url(8080), "http://localhost:8080health");
  EXPECT_EQ((M{M::Http{"/a b?c", {}}}).http_url(0), "http://localhost:0/a b?c");
  // A Tcp check gives no URL even when it has a port of its own.
  EXPECT_EQ((M{M::Tcp{9000}}).http_url(8080), std::nullopt);
  EXPECT_EQ((M{M::Exec{{"true"}, {}}}).http_url(8080), std::nullopt);
  EXPECT_EQ((M{M::LogPattern{"x", true}}).http_url(8080), std::nullopt);
}

}  // namespace
}  // namespace corvane
