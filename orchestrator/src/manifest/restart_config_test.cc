/*
 * Checks how a restart policy is read from JSON and YAML, what its defaults are and when its delay
 * texts are refused. The reading tests are tables: a text goes through read_restart_config, and
 * either the record written back as JSON or the failure after `error: ` is compared with the
 * expected text. Validation is tested apart because reading accepts delay texts that validate()
 * refuses.
 */
#include "manifest/restart_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manifest/record_test_util.h"
#include "util/duration.h"

namespace corvane {
namespace {

using testing_util::kJson;
using testing_util::kYaml;

const std::string kDefault = R"({"mode":"limited","attempts":3,"delay":"15s","max_delay":"5m"})";
const std::string kModes = ", expected one of `never`, `limited`, `always`";

// An absent key takes its default, but a key present with an empty value does not: YAML
// `max_delay:` gives an empty text, not `5m`. An unknown key such as `backoff` is skipped, while a
// known key given twice is an error. Delays are kept as text and not parsed at this stage.
TEST(RestartConfigTest, Reading) {
  // 4294967295 is 2^32 - 1, the largest value `attempts` can hold; one more is refused instead of
  // wrapping to 0. A mapping whose one key is `_` hands over that key's value, which is how a null
  // can stand for the whole record.
  testing_util::check_cases(
      {
          {kJson, "{}", kDefault},
          {kYaml, "_:", kDefault},
          {kJson, R"({"mode":"always"})", R"({"mode":"always","attempts":3,"delay":"15s","max_delay":"5m"})"},
          {kJson, R"({"attempts":0,"backoff":{"x":1}})",
           R"({"mode":"limited","attempts":0,"delay":"15s","max_delay":"5m"})"},
          {kJson, R"({"max_delay":"1m","delay":"10m","attempts":4294967295,"mode":"never"})",
           R"({"mode":"never","attempts":4294967295,"delay":"10m","max_delay":"1m"})"},
          {kYaml,
           "mode: 'never'\ndelay: 30\nmax_delay:", R"({"mode":"never","attempts":3,"delay":"30","max_delay":""})"},
          // The record must be a mapping; null forms are refused, the YAML empty value is not.
          {kJson, R"({"_":null})", "error: invalid type: null, expected struct RestartConfig"},
          {kYaml, "_: ~", "error: invalid type: null, expected struct RestartConfig"},
          {kYaml, "_: null", "error: invalid type: null, expected struct RestartConfig"},
          {kJson, R"("always")", "error: invalid type: string \"always\", expected struct RestartConfig"},
          // Field kinds.
          {kJson, R"({"attempts":-1})", "error: attempts: invalid value: integer `-1`, expected u32"},
          {kJson, R"({"attempts":3.5})", "error: attempts: invalid type: floating point `3.5`, expected u32"},
          {kJson, R"({"attempts":4294967296})", "error: attempts: invalid value: integer `4294967296`, expected u32"},
          {kJson, R"({"attempts":null})", "error: attempts: invalid type: null, expected u32"},
          {kYaml, "attempts: '3'", "error: attempts: invalid type: string \"3\", expected u32"},
          {kYaml, "attempts:", "error: attempts: invalid type: unit value, expected u32"},
          {kJson, R"({"delay":30})", "error: delay: invalid type: integer `30`, expected a string"},
          {kJson, R"({"attempts":1,"attempts":2})", "error: duplicate field `attempts`"},
          // Modes: exact texts; YAML takes any scalar's text.
          {kJson, R"({"mode":"Limited"})", "error: mode: unknown variant `Limited`" + kModes},
          {kJson, R"({"mode":"ALWAYS"})", "error: mode: unknown variant `ALWAYS`" + kModes},
          {kJson, R"({"mode":1})", "error: mode: invalid type: integer `1`, expected variant identifier"},
          {kJson, R"({"mode":null})", "error: mode: invalid type: null, expected variant identifier"},
          {kYaml, "mode:", "error: mode: unknown variant ``" + kModes},
          {kYaml, "mode: ~", "error: mode: unknown variant `~`" + kModes},
          {kYaml, "mode: [always]", "error: mode: invalid type: sequence, expected variant identifier"},
      },
      read_restart_config, testing_util::write_json);
}

// The place in the array picks the field, and places left out at the end take their defaults. A
// bad element is reported by its index from 0, so a text in the place of `attempts` fails at
// `[1]`; a fifth element fails the record instead of being ignored.
TEST(RestartConfigTest, PositionalFormInJsonOnly) {
  testing_util::check_cases(
      {
          {kJson, "[]", kDefault},
          {kJson, R"(["always"])", R"({"mode":"always","attempts":3,"delay":"15s","max_delay":"5m"})"},
          {kJson, R"(["never",1,"1s","2s"])", R"({"mode":"never","attempts":1,"delay":"1s","max_delay":"2s"})"},
          {kJson, R"(["never",1,"1s","2s",5])",
           "error: invalid length 5, expected struct RestartConfig with at most 4 elements"},
          {kJson, R"(["never","x"])", "error: [1]: invalid type: string \"x\", expected u32"},
          {kYaml, "[always]", "error: invalid type: sequence, expected struct RestartConfig"},
      },
      read_restart_config, testing_util::write_json);
}

TEST(RestartConfigTest, Defaults) {
  EXPECT_EQ(default_restart_delay(), "15s");
  EXPECT_EQ(default_restart_max_delay(), "5m");
  RestartConfig d = RestartConfig::defaults();
  EXPECT_EQ(d.mode, RestartMode::Limited);
  EXPECT_EQ(d.attempts, 3u);
  // Ties defaults() to the member initialisers, so the two cannot drift apart unnoticed.
  EXPECT_EQ(d, RestartConfig{});
  EXPECT_EQ(to_string(RestartMode::Never), "never");
  EXPECT_EQ(debug_text(RestartMode::Always), "Always");
  EXPECT_EQ(debug_text(RestartMode::Limited), "Limited");
}

TEST(RestartConfigTest, Validate) {
  struct ValidateCase {
    std::string delay, max_delay;
    std::string prefix;  // of the error's text form; empty for success
    std::string bad;     // the text whose parser error follows the prefix
  };
  // 10m with 1m passes although the cap lies below the first delay. With two bad texts the error
  // names `delay`, which is checked first. `30` has no unit and is refused here, though YAML
  // reading lets it in.
  const std::vector<ValidateCase> cases = {
      {"15s", "5m", "", ""},
      {"10m", "1m", "", ""},  // never compared
      {"soon", "5m", "Configuration error: Invalid restart delay configuration 'soon': ", "soon"},
      {"15s", "forever", "Configuration error: Invalid restart max_delay configuration 'forever': ", "forever"},
      {"soon", "forever", "Configuration error: Invalid restart delay configuration 'soon': ", "soon"},
      {"", "5m", "Configuration error: Invalid restart delay configuration '': ", ""},
      {"30", "5m", "Configuration error: Invalid restart delay configuration '30': ", "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay + " / " + c.max_delay);
    RestartConfig r;
    r.delay = c.delay;
    r.max_delay = c.max_delay;
    Status s = r.validate();
    if (c.prefix.empty()) {
      EXPECT_TRUE(s.has_value());
      continue;
    }
    // ASSERT leaves the test at once, since error() may not be read from a success.
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), CorvaneError::Kind::Config);
    // The tail comes from duration_parse_error itself, so this test fixes the prefix but not the
    // parser's wording.
    EXPECT_EQ(s.error().to_string(), c.prefix + duration_parse_error(c.bad));
    EXPECT_EQ(r.validate(), s);  // no change, same answer
  }
}

}  // namespace
}  // namespace corvane
