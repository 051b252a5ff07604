/*
 * Checks the exact text of reader and record errors: the message, the path built around it, the
 * position, and the wording without document values. Most inputs are small JSON or YAML texts read
 * by the real readers through json_root and yaml_value, so the tests also depend on the kinds and
 * positions those readers assign. The expected strings are compared whole, except for the JSON
 * syntax error, where only parts are matched.
 */
#include "manifest/document/read_error.h"

#include <gtest/gtest.h>

#include "manifest/document/reader.h"
#include "manifest/document/test_util.h"

namespace corvane::doc {
namespace {

using testing::json_root;
using testing::yaml_value;

TEST(ReadErrorTest, TextForm) {
  ReadError e = missing_field("label");
  EXPECT_EQ(e.to_string(), "missing field `label`");
  e.pos = {3, 7};
  EXPECT_EQ(e.to_string(), "missing field `label` at line 3 column 7");
  // The innermost key is added first: "api", then "services" in front of it.
  e.within("api").within("services");
  EXPECT_EQ(e.to_string(), "services.api: missing field `label` at line 3 column 7");

  ReadError list = invalid_type(*json_root("5"), "a string");
  // The path grows from "[2]" to "[0][2]", "args[0][2]" and at last "api.args[0][2]", with a dot
  // only between the two keys.
  list.within_index(2).within_index(0).within("args").within("api");
  EXPECT_EQ(list.path, "api.args[0][2]");
  ReadError field = duplicate_field("x");
  // A key that follows an index does get a dot, here after "[1]".
  field.within("env").within_index(1);
  EXPECT_EQ(field.path, "[1].env");
}

TEST(ReadErrorTest, PinnedMessages) {
  struct Case {
    ReadError error;
    std::string message;
  };
  const Case cases[] = {
      {missing_field("label"), "missing field `label`"},
      {duplicate_field("source"), "duplicate field `source`"},
      {unknown_variant("Static", {"binary", "static"}), "unknown variant `Static`, expected `binary` or `static`"},
      {unknown_variant("HTTP", {"http", "tcp", "exec", "logpattern"}),
       "unknown variant `HTTP`, expected one of `http`, `tcp`, `exec`, `logpattern`"},
      {unknown_variant("x", {"only"}), "unknown variant `x`, expected `only`"},
      {unknown_variant("x", {}), "unknown variant `x`, there are no variants"},
      {invalid_type(*json_root("5"), "a string"), "invalid type: integer `5`, expected a string"},
      {invalid_type(*json_root("\"x\""), "struct Service"), "invalid type: string \"x\", expected struct Service"},
      {invalid_type(*json_root("null"), "struct RestartConfig"), "invalid type: null, expected struct RestartConfig"},
      {invalid_value(*json_root("70000"), "u16"), "invalid value: integer `70000`, expected u16"},
      {invalid_value(*json_root("2"), "variant index 0 <= i < 2"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {invalid_length(0, "struct ResourceConfig with 3 elements"),
       "invalid length 0, expected struct ResourceConfig with 3 elements"},
  };
  // Only the message field is compared, so the positions that nodes from json_root carry do not
  // matter here.
  for (const auto& c : cases) EXPECT_EQ(c.error.message, c.message);
}

// A file or a URL may hold anything (a password file, a private key): its errors keep their kind
// and place but quote none of its values.
TEST(ReadErrorTest, WithoutValuesKeepsTheKindAndThePlace) {
  // A text that unexpectedly reads gives an empty error, so the comparison fails with a plain
  // mismatch instead of calling error() on a result that holds a value.
  auto failed = [](Decoded<Document> d) { return d ? ReadError{} : d.error(); };
  struct Case {
    ReadError error;
    std::string without;  // to_string(QuotedValues::LeftOut)
  };
  // yaml_value writes "v: " before its text, which puts the value at column 4; a bare JSON value
  // starts at column 1. Errors made without a node or a reader have no position, so their text
  // ends after the message.
  const Case cases[] = {
      {invalid_type(*json_root("\"hunter2\""), "struct Manifest"),
       "invalid type: string, expected struct Manifest at line 1 column 1"},
      {invalid_value(*json_root("70000"), "u16"), "invalid value: integer, expected u16 at line 1 column 1"},
      {invalid_type(*yaml_value("true"), "a string"), "invalid type: boolean, expected a string at line 1 column 4"},
      {unknown_variant("hunter2", {"binary", "static"}), "unknown variant, expected `binary` or `static`"},
      {duplicate_field("hunter2"), "duplicate field"},
      {missing_field("label"), "missing field `label`"},
      {failed(read_yaml("v: !hunter2 x")), "unsupported tag at line 1 column 4"},
      {failed(read_yaml("v: !!int hunter2")), "invalid value for tag `!!int` at line 1 column 4"},
      {failed(read_yaml("v: *hunter2")), "unknown anchor at line 1 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(QuotedValues::LeftOut), c.without) << c.error.to_string();
  }
  // The parser of JSON quotes the token it stopped in; without values, not even a prefix of it.
  const ReadError syntax = failed(read_json("{\"a\": hunter2}"));
  // The full text must quote the token first; otherwise the later check that "last read" is absent
  // would pass without proving anything.
  EXPECT_NE(syntax.to_string().find("last read: '\"a\": h'"), std::string::npos) << syntax.to_string();
  const std::string without = syntax.to_string(QuotedValues::LeftOut);
  EXPECT_TRUE(without.starts_with("syntax error while parsing")) << without;
  EXPECT_EQ(without.find("last read"), std::string::npos) << without;
  EXPECT_NE(without.find(" at line 1 column "), std::string::npos) << without;
}

TEST(ReadErrorTest, DescribesEveryKind) {
  struct Case {
    NodePtr node;
    std::string text;
  };
  // The pairs cover the places where text and value part ways: "~" is null but an empty YAML value
  // is a unit value, FALSE reads as false, 1.50 loses its zero, 1e3 gains ".0", and a quoted 8080
  // stays a string. 18446744073709551615 is the largest 64-bit unsigned value, so it is still an
  // integer.
  const Case cases[] = {
      {json_root("null"), "null"},
      {yaml_value("~"), "null"},
      {yaml_value("null"), "null"},
      {yaml_value(""), "unit value"},
      {json_root("true"), "boolean `true`"},
      {yaml_value("FALSE"), "boolean `false`"},
      {json_root("-5"), "integer `-5`"},
      {yaml_value("0x10"), "integer `16`"},
      {json_root("18446744073709551615"), "integer `18446744073709551615`"},
      {json_root("1.50"), "floating point `1.5`"},
      {json_root("2.0"), "floating point `2.0`"},
      {json_root("1e3"), "floating point `1000.0`"},
      {yaml_value(".inf"), "floating point `inf`"},
      {yaml_value(".nan"), "floating point `NaN`"},
      {json_root(R"("a\"b\\c\nd\u0001")"), R"(string "a\"b\\c\nd\u{1}")"},
      {yaml_value("'8080'"), "string \"8080\""},
      {json_root("[1]"), "sequence"},
      {json_root("{}"), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(*c.node), c.text) << c.text;
}

TEST(ReadErrorTest, NodeErrorsCarryTheNodePosition) {
  auto doc = read_json("{\n  \"port\": \"x\"\n}").value();
  ReadError e = invalid_type(*doc.root->entries[0].value, "u16");
  EXPECT_EQ(e.to_string(), "invalid type: string \"x\", expected u16 at line 2 column 11");
}

}  // namespace
}  // namespace corvane::doc
