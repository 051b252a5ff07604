/*
 * Checks the type-specific part of a service by itself: how the tag picks the shape, which kinds
 * of value the fields take and what is written back. The local read() and write() play the owning
 * service, one collecting a mapping's entries and the other supplying the object to fill. The
 * tables compare the written JSON, or the text after `error: `, with what is expected, while the
 * last tests build configurations directly in code.
 */
#include "manifest/service_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manifest/record_test_util.h"

namespace corvane {
namespace {

using testing_util::Case;
using testing_util::kJson;
using testing_util::kYaml;

// The configuration keys are read from a mapping as a service would hand them over.
doc::Decoded<ServiceConfig> read(const doc::Node& n, doc::Flavor f) {
  // The flavour is used for opening the mapping and not passed on, so JSON and YAML values then
  // meet the same field rules.
  auto entries = record_entries(n, f, "a map");
  if (!entries) return std::unexpected(entries.error());
  // The mapping's position serves as the owner's, for errors about a missing `type` or `port`.
  return read_service_config(*entries, n.pos);
}

nlohmann::ordered_json write(const ServiceConfig& c) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  write_service_config_fields(c, out);
  return out;
}

// `port` and `binary` are missing because empty optionals are not written, while empty `env` and
// `args` are.
const std::string kBareBinary = R"({"type":"binary","env":{},"args":[]})";
// 8080 is the value the cases give, not a default; the fields after it are the defaults.
const std::string kDefaultStatic =
    R"({"type":"static","port":8080,"root_path":"/","index_file":"index.html","spa_mode":false,"runtime_config":{}})";

// The chosen shape decides which keys are examined: a `spa_mode` of 1 is ignored in a binary
// service, and so is an `args` of 7 in a static one. `env` is held in a sorted map, so B and A
// come back as A and B. A null port counts as absent for a binary service but is an error for a
// static one, whose port is not optional.
TEST(ServiceConfigTest, ShapesAndDefaults) {
  testing_util::check_cases(
      {
          {kJson, R"({"type":"binary"})", kBareBinary},
          {kYaml, "type: binary", kBareBinary},
          {kJson, R"({"type":"static","port":8080})", kDefaultStatic},
          {kYaml, "type: static\nport: 8080", kDefaultStatic},
          // Full shapes; keys of the other shape and unknown keys are dropped, whatever they hold.
          {kJson,
           R"({"args":["--x","y"],"type":"binary","port":8080,"binary":"bin/app","env":{"B":"2","A":"1"},"root_path":"/x","spa_mode":1,"owner":null})",
           R"({"type":"binary","port":8080,"binary":"bin/app","env":{"A":"1","B":"2"},"args":["--x","y"]})"},
          {kJson,
           R"({"type":"static","port":80,"root_path":"/dist","index_file":"main.html","spa_mode":true,"runtime_config":{"api":"x"},"env":{"A":1},"args":7})",
           R"({"type":"static","port":80,"root_path":"/dist","index_file":"main.html","spa_mode":true,"runtime_config":{"api":"x"}})"},
          {kYaml, "type: static\nport: 80\nspa_mode: True\nroot_path: ''",
           R"({"type":"static","port":80,"root_path":"","index_file":"index.html","spa_mode":true,"runtime_config":{}})"},
          // Port 0 and an empty binary are held as read (validation judges them).
          {kJson, R"({"type":"binary","port":0,"binary":""})",
           R"({"type":"binary","port":0,"binary":"","env":{},"args":[]})"},
          // Null counts as absent for the binary shape's optional fields only.
          {kJson, R"({"type":"binary","port":null,"binary":null})", kBareBinary},
          {kYaml, "type: binary\nport: ~\nbinary:", kBareBinary},
          {kJson, R"({"type":"static","port":null})", "error: port: invalid type: null, expected u16"},
          {kJson, R"({"type":"static","port":1,"root_path":null})",
           "error: root_path: invalid type: null, expected a string"},
      },
      read, write);
}

// The tag is matched exactly, so a capital letter or a trailing blank makes it unknown. An integer
// picks the shape by index: 0 is binary, 1 is static and 2 is out of range, while -1 is refused as
// the wrong type altogether. With a valid tag and no port, the static shape's own missing field is
// reported.
TEST(ServiceConfigTest, Tag) {
  testing_util::check_cases(
      {
          {kJson, R"({"port":1})", "error: missing field `type`"},
          {kYaml, "port: 1", "error: missing field `type`"},
          {kJson, R"({"type":"binary","type":"static"})", "error: duplicate field `type`"},
          {kYaml, "type: binary\ntype: binary", "error: duplicate field `type`"},
          {kJson, R"({"type":"Static","port":1})",
           "error: type: unknown variant `Static`, expected `binary` or `static`"},
          {kYaml, "type: 'static '\nport: 1", "error: type: unknown variant `static `, expected `binary` or `static`"},
          {kJson, R"({"type":1,"port":5})",
           R"({"type":"static","port":5,"root_path":"/","index_file":"index.html","spa_mode":false,"runtime_config":{}})"},
          {kYaml, "type: 0", kBareBinary},
          {kJson, R"({"type":2})", "error: type: invalid value: integer `2`, expected variant index 0 <= i < 2"},
          {kJson, R"({"type":true})", "error: type: invalid type: boolean `true`, expected variant identifier"},
          {kJson, R"({"type":-1})", "error: type: invalid type: integer `-1`, expected variant identifier"},
          {kJson, R"({"type":null})", "error: type: invalid type: null, expected variant identifier"},
          {kYaml, "type: [binary]", "error: type: invalid type: sequence, expected variant identifier"},
          // "static" chosen by a quoted YAML index is text, not an index.
          {kYaml, "type: '1'", "error: type: unknown variant `1`, expected `binary` or `static`"},
          {kJson, R"({"type":"static"})", "error: missing field `port`"},
      },
      read, write);
}

// Values are not converted between kinds: a quoted port is text and is refused, as is a bare
// number in `env` or `args`. `yes` passes as text because it is not taken for a boolean. 70000 is
// an integer but above 65535, the largest a u16 holds, hence an invalid value and not an invalid
// type. Error paths join map keys with a dot and put list places, counted from 0, in brackets:
// `env.PORT`, `args[0]`.
TEST(ServiceConfigTest, FieldKindsKeepTheDocumentsKind) {
  testing_util::check_cases(
      {
          {kJson, R"({"type":"binary","port":"8080"})", "error: port: invalid type: string \"8080\", expected u16"},
          {kYaml, "type: static\nport: \"8080\"", "error: port: invalid type: string \"8080\", expected u16"},
          {kJson, R"({"type":"binary","port":70000})", "error: port: invalid value: integer `70000`, expected u16"},
          {kJson, R"({"type":"binary","port":1,"port":2})", "error: duplicate field `port`"},
          {kJson, R"({"type":"static","port":1,"spa_mode":"true"})",
           "error: spa_mode: invalid type: string \"true\", expected a boolean"},
          {kYaml, "type: static\nport: 1\nspa_mode: ~", "error: spa_mode: invalid type: null, expected a boolean"},
          {kYaml, "type: binary\nbinary: 5", "error: binary: invalid type: integer `5`, expected a string"},
          // In YAML a number or boolean where text is required must be quoted.
          {kYaml, "type: binary\nenv: {PORT: 8080}",
           "error: env.PORT: invalid type: integer `8080`, expected a string"},
          {kYaml, "type: binary\nenv: {PORT: \"8080\", DEBUG: yes}",
           R"({"type":"binary","env":{"DEBUG":"yes","PORT":"8080"},"args":[]})"},
          {kYaml, "type: binary\nargs: [1]", "error: args[0]: invalid type: integer `1`, expected a string"},
          {kYaml, "type: binary\nargs: ['1', x]", R"({"type":"binary","env":{},"args":["1","x"]})"},
          {kYaml, "type: static\nport: 1\nruntime_config: {a: true}",
           "error: runtime_config.a: invalid type: boolean `true`, expected a string"},
          {kJson, R"({"type":"binary","env":null})", "error: env: invalid type: null, expected a map"},
          {kJson, R"({"type":"binary","args":null})", "error: args: invalid type: null, expected a sequence"},
          {kJson, R"({"type":"static","port":1,"runtime_config":[]})",
           "error: runtime_config: invalid type: sequence, expected a map"},
          // A key given twice inside env keeps the later entry.
          {kJson, R"({"type":"binary","env":{"A":"1","A":"2"}})", R"({"type":"binary","env":{"A":"2"},"args":[]})"},
      },
      read, write);
}

TEST(ServiceConfigTest, ServiceType) {
  EXPECT_EQ(to_string(ServiceType::Binary), "binary");
  EXPECT_EQ(to_string(ServiceType::Static), "static");
  // The braces fill `shape`, and the alternative it holds is what gives the type; no separate tag
  // is stored.
  EXPECT_EQ(ServiceConfig{ServiceConfig::Binary{}}.service_type(), ServiceType::Binary);
  EXPECT_EQ(ServiceConfig{ServiceConfig::Static{}}.service_type(), ServiceType::Static);
  EXPECT_EQ(default_root_path(), "/");
  EXPECT_EQ(default_index_file(), "index.html");
}

// A static service always has its port; a binary service has one only when the manifest gives it.
TEST(ServiceConfigTest, PortOfEachShape) {
  ServiceConfig::Static served;
  served.port = 8080;
  ServiceConfig::Binary with_port;
  with_port.port = 9090;
  EXPECT_EQ(ServiceConfig{served}.port(), 8080);
  EXPECT_EQ(ServiceConfig{with_port}.port(), 9090);
  // An absent port is nullopt, not 0, so a caller can tell it from a port written as 0.
  EXPECT_EQ(ServiceConfig{ServiceConfig::Binary{}}.port(), std::nullopt);
}

}  // namespace
}  // namespace corvane
