/*
 * Runs variant texts in both flavours through the reader and the writer and compares the written
 * text or the error. The rows separate two kinds of trouble: a wrong own field fails the whole
 * variant, while a wrong configuration silently disappears and leaves the own fields standing.
 */
#include "manifest/service_variant.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manifest/record_test_util.h"

namespace corvane {
namespace {

using testing_util::kJson;
using testing_util::kYaml;

// Absent and default differ: a null `restart` is left out, while `{}` gives a record with all its
// defaults. A bare YAML null makes `source` absent, but the quoted one is a text. The same mistake
// also has two outcomes: a repeated `source` is an error, whereas a repeated `type` only drops the
// configuration. `Source` with a capital is not the own field; it falls to the configuration keys,
// which lack a type, so nothing is written.
TEST(ServiceVariantTest, Reading) {
  // Unlike in a service, an empty YAML `health_check` is no error here, because the record is
  // optional and the empty value makes it absent.
  testing_util::check_cases(
      {
          {kJson, "{}", "{}"},
          {kYaml, "_:", "{}"},
          {kJson, R"({"source":null,"restart":null,"resources":null,"health_check":null})", "{}"},
          {kYaml, "source:\nresources:\nhealth_check: ~\nrestart: NULL", "{}"},
          {kYaml, "source: 8080", R"({"source":"8080"})"},
          {kYaml, "source: 'null'", R"({"source":"null"})"},
          // Writer order: own fields, then the configuration with "type" first.
          {kJson,
           R"({"binary":"bin/app","type":"binary","restart":{},"health_check":{"method":"tcp"},"resources":{"cpu":1},"source":"https://x/a.zip"})",
           R"({"source":"https://x/a.zip","resources":{"cpu":1.0},"health_check":{"method":"tcp","delay":"0s","interval":"10s","timeout":"3s","retries":3},"restart":{"mode":"limited","attempts":3,"delay":"15s","max_delay":"5m"},"type":"binary","binary":"bin/app","env":{},"args":[]})"},
          {kYaml, "type: static\nport: 9000\nspa_mode: true",
           R"({"type":"static","port":9000,"root_path":"/","index_file":"index.html","spa_mode":true,"runtime_config":{}})"},
          // A configuration that does not read is left out without an error.
          {kJson, R"({"port":9000,"env":{"A":"1"}})", "{}"},
          {kJson, R"({"source":"s","type":"static"})", R"({"source":"s"})"},
          {kJson, R"({"type":"Static","port":1})", "{}"},
          {kJson, R"({"type":"binary","port":"x"})", "{}"},
          {kJson, R"({"type":"binary","type":"binary"})", "{}"},
          {kYaml, "type: binary\nenv: {A: 1}", "{}"},
          // Own fields are checked.
          {kJson, R"({"source":"a","source":"b"})", "error: duplicate field `source`"},
          {kJson, R"({"Source":"a"})", "{}"},
          {kJson, R"({"source":5})", "error: source: invalid type: integer `5`, expected a string"},
          {kJson, R"({"restart":{"mode":"sometimes"}})",
           "error: restart.mode: unknown variant `sometimes`, expected one of `never`, `limited`, `always`"},
          {kJson, R"({"health_check":{}})", "error: health_check: missing field `method`"},
          {kYaml, "health_check:\nrestart: {attempts: 1}",
           R"({"restart":{"mode":"limited","attempts":1,"delay":"15s","max_delay":"5m"}})"},
          {kJson, R"({"resources":[]})",
           "error: resources: invalid length 0, expected struct ResourceConfig with 3 elements"},
          // The variant itself must be a mapping.
          {kJson, R"({"_":null})", "error: invalid type: null, expected struct ServiceVariant"},
          {kJson, R"("darwin")", "error: invalid type: string \"darwin\", expected struct ServiceVariant"},
          {kJson, "[]", "error: invalid type: sequence, expected struct ServiceVariant"},
          {kJson, "5", "error: invalid type: integer `5`, expected struct ServiceVariant"},
          {kYaml, "_: ~", "error: invalid type: null, expected struct ServiceVariant"},
      },
      read_service_variant, testing_util::write_json);
}

}  // namespace
}  // namespace corvane
