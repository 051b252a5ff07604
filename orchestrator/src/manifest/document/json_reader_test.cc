/*
 * Runs JSON texts through read_json and checks the resulting tree, its literal texts, the node
 * positions and the errors. Trees are compared through dump, which writes a whole tree as one
 * line; details it does not show, such as positions and the plain flag, are read from the nodes
 * directly. The failure tests cover malformed text, the nesting limit and the length of quoted
 * tokens.
 */
#include <gtest/gtest.h>

#include <string>

#include "manifest/document/reader.h"
#include "manifest/document/test_util.h"

namespace corvane::doc {
namespace {

using testing::dump;

// In the dumped form a scalar value has a letter for its kind before its text: n null, b bool, u
// unsigned, i negative integer, f float, q quoted string. Keys have no letter. A failed read gives
// "error: " and the message with its position.
std::string read_json_tree(std::string_view text) {
  auto doc = read_json(text);
  if (!doc) return "error: " + doc.error().to_string();
  EXPECT_EQ(doc->flavor, Flavor::Json);
  return dump(*doc->root);
}

TEST(JsonReaderTest, KindsAndLiteralTexts) {
  struct Case {
    std::string text;
    std::string tree;
  };
  const Case cases[] = {
      {"null", "nnull"},
      {"[true, false]", "[btrue, bfalse]"},
      {"[0, 5, -5, -0]", "[u0, u5, i-5, u0]"},
      {"[18446744073709551615, -9223372036854775808]", "[u18446744073709551615, i-9223372036854775808]"},
      // Integers beyond 64 bits become floats; floats keep their literal text.
      {"[18446744073709551616, -9223372036854775809]", "[f18446744073709551616, f-9223372036854775809]"},
      {"[1.50, 1E3, -2.5e-3]", "[f1.50, f1E3, f-2.5e-3]"},
      {R"(["x", "", "a\"b\u00e9\/"])", "[q\"x\", q\"\", q\"a\"b\xC3\xA9/\"]"},
      {R"({"port": 8080, "name": "8080"})", "{port: u8080, name: q\"8080\"}"},
      {"\xEF\xBB\xBF{\"a\": 1}", "{a: u1}"},
      {" \t\r\n[ ] ", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_json_tree(c.text), c.tree) << c.text;
}

// The text is cut from the input and not printed from the value, so -0 keeps its sign although its
// value is an unsigned 0.
TEST(JsonReaderTest, IntegerTextsAreTheLiterals) {
  auto doc = read_json("[-0, 7, -12]");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root->items[0]->text, "-0");
  EXPECT_EQ(doc->root->items[1]->text, "7");
  EXPECT_EQ(doc->root->items[2]->text, "-12");
  EXPECT_TRUE(doc->root->items[1]->plain);
}

// Repeated keys must survive reading: FieldSet can refuse them, and the string map can let the
// later one win, only if both entries are in the tree.
TEST(JsonReaderTest, KeepsKeyOrderAndDuplicates) {
  EXPECT_EQ(read_json_tree(R"({"z": 1, "a": {"k": 1, "k": 2}, "z": [3]})"), "{z: u1, a: {k: u1, k: u2}, z: [u3]}");
}

TEST(JsonReaderTest, StringsAreNotPlainAndNullIsNoEmptyValue) {
  auto doc = read_json(R"({"a": "", "b": null})");
  ASSERT_TRUE(doc);
  const Node& a = *doc->root->entries[0].value;
  const Node& b = *doc->root->entries[1].value;
  EXPECT_FALSE(a.plain);
  EXPECT_FALSE(doc->root->entries[0].key->plain);
  EXPECT_EQ(b.text, "null");
  // A written null has the text "null", which sets it apart from a value left empty.
  EXPECT_FALSE(b.is_empty_value());
}

TEST(JsonReaderTest, Positions) {
  const std::string text =
      "{\n"
      "  \"a\": [1, \"x\"],\n"
      "  \"b\" : {\"c\":null}\n"
      "}";
  auto doc = read_json(text);
  ASSERT_TRUE(doc);
  const Node& root = *doc->root;
  auto at = [](const Node& n) { return std::to_string(n.pos.line) + ":" + std::to_string(n.pos.column); };
  EXPECT_EQ(at(root), "1:1");
  EXPECT_EQ(at(*root.entries[0].key), "2:3");
  EXPECT_EQ(at(*root.entries[0].value), "2:8");
  EXPECT_EQ(at(*root.entries[0].value->items[0]), "2:9");
  // The parser has already read the comma after 1 when it reports that number; the position of "x"
  // must not shift because of it.
  EXPECT_EQ(at(*root.entries[0].value->items[1]), "2:12");
  EXPECT_EQ(at(*root.entries[1].key), "3:3");
  // The blanks and the colon between key and value are skipped, so the position is that of the
  // brace.
  EXPECT_EQ(at(*root.entries[1].value), "3:9");
  const Node& inner = *root.entries[1].value;
  EXPECT_EQ(at(*inner.entries[0].key), "3:10");
  EXPECT_EQ(at(*inner.entries[0].value), "3:14");
}

TEST(JsonReaderTest, MalformedDocumentsFailWithPosition) {
  struct Case {
    std::string name;
    std::string text;
    std::string message_part;
    std::size_t line, column;
  };
  // Left unclosed on purpose: the nesting error must come at the 129th opening bracket, long
  // before the end of the input is reached.
  const std::string deep_arrays(100000, '[');
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  const std::string balanced = std::string(129, '[') + std::string(129, ']');
  // For a parser error the column counts the bytes read on the last line, so it is 0 right after a
  // newline, as in "blank" and "raw newline in string". The NUL and nesting errors point at the
  // byte itself. Each {"a": takes 5 bytes, so the 129th brace is at 128 * 5 + 1 = 641, written as
  // 129 * 5 - 4. The NUL rows pass a length because a C string would end at the NUL.
  const Case cases[] = {
      {"empty", "", "unexpected end of input", 1, 0},
      {"blank", "  \n", "unexpected end of input", 2, 0},
      {"truncated object", "{\"a\": 1", "unexpected end of input", 1, 7},
      {"truncated string", "[\"ab", "missing closing quote", 1, 4},
      {"truncated literal", "tru", "invalid literal", 1, 3},
      {"trailing garbage", "{\"a\": 1} x", "expected end of input", 1, 10},
      {"second value", "{}\n{}", "expected end of input", 2, 1},
      {"missing value", "{\"a\":}", "unexpected '}'", 1, 6},
      {"trailing comma", "[1,]", "unexpected ']'", 1, 4},
      {"single quotes", "{'a': 1}", "invalid literal", 1, 2},
      {"bare key", "{a: 1}", "invalid literal", 1, 2},
      {"comment", "// x\n{}", "invalid literal", 1, 1},
      {"leading zero", "012", "expected end of input", 1, 3},
      {"raw newline in string", "\"a\nb\"", "control character", 2, 0},
      {"invalid UTF-8 in string", "\"\xff\"", "ill-formed UTF-8", 1, 2},
      {"overlong UTF-8", "\"\xc0\xaf\"", "ill-formed UTF-8", 1, 2},
      {"invalid UTF-8 outside strings", "[\xfe]", "invalid literal", 1, 2},
      {"NUL byte", std::string("[1,\0]", 5), "invalid NUL byte", 1, 4},
      {"garbage after NUL", std::string("{}\0x", 4), "invalid NUL byte", 1, 3},
      {"lone surrogate", R"("\ud800")", "surrogate", 1, 8},
      {"129 levels", balanced, "nesting deeper than 128 levels", 1, 129},
      {"100,000 arrays", deep_arrays, "nesting deeper than 128 levels", 1, 129},
      {"100,000 objects", deep_objects, "nesting deeper than 128 levels", 1, 129 * 5 - 4},
  };
  for (const auto& c : cases) {
    auto doc = read_json(c.text);
    ASSERT_FALSE(doc) << c.name;
    const ReadError& e = doc.error();
    EXPECT_NE(e.message.find(c.message_part), std::string::npos) << c.name << ": " << e.message;
    EXPECT_EQ(e.pos.line, c.line) << c.name << ": " << e.to_string();
    EXPECT_EQ(e.pos.column, c.column) << c.name << ": " << e.to_string();
    // Messages must be printable ASCII even when the input held invalid UTF-8 or control
    // characters.
    for (unsigned char ch : e.message) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << c.name;
  }
}

// The parser names the token it last read; a long one is quoted by a short prefix only.
TEST(JsonReaderTest, ErrorsQuoteAShortPrefixOfTheLastToken) {
  // A number, a run of blanks and a string, each about 100,000 bytes long, since each can end up
  // in the quoted token.
  for (const std::string& text : {"[1." + std::string(100'000, '1') + "e]", std::string(100'000, '\r') + "x",
                                  "\"" + std::string(100'000, 'a') + "\n\""}) {
    auto doc = read_json(text);
    ASSERT_FALSE(doc);
    EXPECT_LT(doc.error().message.size(), 2000u) << doc.error().message.substr(0, 300);
    EXPECT_NE(doc.error().message.find("last read: '"), std::string::npos);
    // The dots show that the token was cut, and the quote after them that the rest of the message
    // was kept.
    EXPECT_NE(doc.error().message.find("...'"), std::string::npos) << doc.error().message.substr(0, 300);
  }
}

TEST(JsonReaderTest, AcceptsTheDeepestAllowedNesting) {
  const std::string text = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto doc = read_json(text);
  ASSERT_TRUE(doc) << doc.error().to_string();
  std::size_t depth = 0;
  // Counts the steps from the root into first children and stops at the empty innermost array, so
  // [[[]]] gives 2 and kMaxDepth arrays give one less than kMaxDepth.
  for (const Node* n = doc->root.get(); n->kind == Kind::Seq && !n->items.empty(); n = n->items[0].get()) ++depth;
  EXPECT_EQ(depth, kMaxDepth - 1);
}

}  // namespace
}  // namespace corvane::doc
