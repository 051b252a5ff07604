/*
 * Checks what the node readers accept, what they return and how their errors are worded. Nodes are
 * built from short JSON or YAML texts, and most checks go through text_of, which folds a value or
 * its error message into one string so that both fit the same table. The map and list tests also
 * check the path in the error, and the FieldSet test checks the position.
 */
#include "manifest/document/decode.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "manifest/document/reader.h"
#include "manifest/document/test_util.h"

namespace corvane::doc {
namespace {

using testing::json_root;
using testing::yaml_value;

// Gives the value as text, or "error: " and the message without position or path. A bool goes
// through std::to_string as an integer, so true reads as "1".
template <class T>
std::string text_of(const Decoded<T>& r) {
  if (!r) return "error: " + r.error().message;
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return std::to_string(*r);
  }
}

TEST(DecodeTest, OwnTextTakesAStringInJsonAndAnyScalarInYaml) {
  struct Case {
    NodePtr node;
    Flavor flavor;
    std::string result;
  };
  // The YAML rows return the text as written whatever kind it resolved to: 1.50 keeps its zero and
  // ~ stays a tilde. Only the collection is refused, as it has no scalar text.
  const Case cases[] = {
      {json_root("\"web\""), Flavor::Json, "web"},
      {json_root("8080"), Flavor::Json, "error: invalid type: integer `8080`, expected a string"},
      {json_root("null"), Flavor::Json, "error: invalid type: null, expected a string"},
      {json_root("[]"), Flavor::Json, "error: invalid type: sequence, expected a string"},
      {yaml_value("8080"), Flavor::Yaml, "8080"},
      {yaml_value("null"), Flavor::Yaml, "null"},
      {yaml_value("~"), Flavor::Yaml, "~"},
      {yaml_value(""), Flavor::Yaml, ""},
      {yaml_value("1.50"), Flavor::Yaml, "1.50"},
      {yaml_value("yes"), Flavor::Yaml, "yes"},
      {yaml_value("'quoted'"), Flavor::Yaml, "quoted"},
      {yaml_value("{a: 1}"), Flavor::Yaml, "error: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(read_own_text(*c.node, c.flavor)), c.result) << c.result;
  // The caller's wording replaces only the part after "expected".
  EXPECT_EQ(text_of(read_own_text(*json_root("5"), Flavor::Json, "struct Service")),
            "error: invalid type: integer `5`, expected struct Service");
}

// Unlike own text, the quotes matter here: '8080' is a String and passes, while plain 8080 is an
// integer and fails.
TEST(DecodeTest, TypedValuesKeepTheirSyntaxKind) {
  EXPECT_EQ(text_of(read_typed_string(*yaml_value("'8080'"))), "8080");
  EXPECT_EQ(text_of(read_typed_string(*yaml_value("bin/app"))), "bin/app");
  EXPECT_EQ(text_of(read_typed_string(*yaml_value("8080"))), "error: invalid type: integer `8080`, expected a string");
  EXPECT_EQ(text_of(read_typed_string(*yaml_value("~"))), "error: invalid type: null, expected a string");
  // An empty value is refused like ~, but the message calls it a unit value instead of null.
  EXPECT_EQ(text_of(read_typed_string(*yaml_value(""))), "error: invalid type: unit value, expected a string");
  EXPECT_EQ(text_of(read_typed_bool(*json_root("true"))), "1");
  EXPECT_EQ(text_of(read_typed_bool(*json_root("\"true\""))),
            "error: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(text_of(read_typed_bool(*yaml_value("yes"))), "error: invalid type: string \"yes\", expected a boolean");
}

TEST(DecodeTest, UnsignedIntegersAreRangeChecked) {
  struct Case {
    std::string result;
    std::string expected;
  };
  // The readers run while the table is being built, so one table can hold u16, u32 and u64
  // results. Here `result` is what the reader gave and `expected` is what it should be. 0x1F90 is
  // 4096 + 3840 + 144 = 8080. 2^64 no longer fits a 64-bit integer and arrives as a float, so it
  // fails by type and not by range.
  const Case cases[] = {
      {text_of(read_u16(*json_root("0"))), "0"},
      {text_of(read_u16(*json_root("65535"))), "65535"},
      {text_of(read_u16(*json_root("70000"))), "error: invalid value: integer `70000`, expected u16"},
      {text_of(read_u16(*json_root("-1"))), "error: invalid value: integer `-1`, expected u16"},
      {text_of(read_u16(*json_root("8080.0"))), "error: invalid type: floating point `8080.0`, expected u16"},
      {text_of(read_u16(*json_root("\"8080\""))), "error: invalid type: string \"8080\", expected u16"},
      {text_of(read_u16(*yaml_value("0x1F90"))), "8080"},
      {text_of(read_u16(*yaml_value("~"))), "error: invalid type: null, expected u16"},
      {text_of(read_u32(*json_root("4294967295"))), "4294967295"},
      {text_of(read_u32(*json_root("4294967296"))), "error: invalid value: integer `4294967296`, expected u32"},
      {text_of(read_u64(*json_root("18446744073709551615"))), "18446744073709551615"},
      {text_of(read_u64(*json_root("18446744073709551616"))),
       "error: invalid type: floating point `18446744073709551616.0`, expected u64"},
      {text_of(read_u64(*json_root("true"))), "error: invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

TEST(DecodeTest, F32TakesAnyNumber) {
  EXPECT_EQ(read_f32(*json_root("2")).value(), 2.0f);
  EXPECT_EQ(read_f32(*json_root("-3")).value(), -3.0f);
  EXPECT_EQ(read_f32(*json_root("0.1")).value(), 0.1f);
  // This literal is slightly above FLT_MAX as a double, yet closer to it than to 2^128, so it must
  // round down and not become infinity.
  EXPECT_EQ(read_f32(*json_root("3.4028235e38")).value(), FLT_MAX);
  EXPECT_EQ(read_f32(*json_root("1e39")).value(), INFINITY);
  EXPECT_EQ(read_f32(*json_root("-1e39")).value(), -INFINITY);
  // NaN never equals itself, so it needs isnan. The node comes from YAML because JSON has no
  // literal for NaN.
  EXPECT_TRUE(std::isnan(read_f32(*yaml_value(".nan")).value()));
  EXPECT_EQ(text_of(read_f32(*json_root("\"1\""))), "error: invalid type: string \"1\", expected f32");
}

TEST(DecodeTest, NoneIsEveryNull) {
  EXPECT_TRUE(is_none(*json_root("null"), Flavor::Json));
  EXPECT_FALSE(is_none(*json_root("\"null\""), Flavor::Json));
  for (const char* v : {"~", "null", "Null", "NULL", ""}) EXPECT_TRUE(is_none(*yaml_value(v), Flavor::Yaml)) << v;
  // Quoting turns ~ and the empty text into strings, which are values and not none.
  for (const char* v : {"'~'", "\"\"", "none", "0"}) EXPECT_FALSE(is_none(*yaml_value(v), Flavor::Yaml)) << v;
}

TEST(DecodeTest, StringMapKeepsTheLaterEntry) {
  auto map = read_typed_string_map(*json_root(R"({"B": "1", "A": "2", "B": "3"})"));
  ASSERT_TRUE(map);
  // The second "B" replaces the first, so "1" is gone.
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"A", "2"}, {"B", "3"}}));

  struct Case {
    NodePtr node;
    std::string error;
    std::string path;
  };
  // The path names the key when its value is at fault. It stays empty when the key itself or the
  // whole node has the wrong kind. An empty YAML value is a Null, so it does not count as an empty
  // map.
  const Case failures[] = {
      {yaml_value("{PORT: 8080}"), "invalid type: integer `8080`, expected a string", "PORT"},
      {yaml_value("{8080: x}"), "invalid type: integer `8080`, expected a string", ""},
      {yaml_value("{A: ~}"), "invalid type: null, expected a string", "A"},
      {yaml_value(""), "invalid type: unit value, expected a map", ""},
      {json_root("null"), "invalid type: null, expected a map", ""},
      {json_root("[]"), "invalid type: sequence, expected a map", ""},
  };
  for (const auto& c : failures) {
    auto r = read_typed_string_map(*c.node);
    // Stops the test here, since error() must not be called on a result that holds a value.
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(r.error().path, c.path);
  }
}

TEST(DecodeTest, StringList) {
  EXPECT_EQ(read_typed_string_list(*yaml_value("[a, 'b', \"1\"]")).value(), (std::vector<std::string>{"a", "b", "1"}));
  auto bad = read_typed_string_list(*yaml_value("[a, 1]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");
  // Indexes count from 0, so the second item is [1].
  EXPECT_EQ(bad.error().path, "[1]");
  EXPECT_EQ(read_typed_string_list(*json_root("null")).error().message, "invalid type: null, expected a sequence");
}

TEST(DecodeTest, FieldSetRefusesARepeatedOwnKey) {
  auto doc = read_json("{\"source\": \"a\", \"label\": \"b\",\n\"source\": \"c\"}").value();
  FieldSet fields;
  EXPECT_FALSE(fields.note(doc.root->entries[0]));
  EXPECT_FALSE(fields.note(doc.root->entries[1]));
  auto dup = fields.note(doc.root->entries[2]);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->to_string(), "duplicate field `source` at line 2 column 1");
  EXPECT_TRUE(fields.seen("label"));
  EXPECT_FALSE(fields.seen("name"));
}

}  // namespace
}  // namespace corvane::doc
