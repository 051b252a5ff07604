/*
 * Exercises the YAML reader through read_yaml(): the kinds and values of scalars, the shape and
 * sharing of the tree, the positions of nodes, the errors, and the limits on size and depth. Where
 * the shape is enough, a test compares a compact dump of the tree; where the dump does not show
 * the point, it looks at the fields of the nodes or of the error. Larger sets of inputs are tables
 * run through one loop, with the input or the case name added to a failure. The tests share
 * helpers but no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "manifest/document/reader.h"
#include "manifest/document/test_util.h"

namespace corvane::doc {
namespace {

using testing::dump;

// A refused text comes back as a string starting with `error: `, so a caller that expects a tree
// sees the reader's message in the mismatch, and the root is not touched.
std::string read_yaml_tree(std::string_view text) {
  auto doc = read_yaml(text);
  if (!doc) return "error: " + doc.error().to_string();
  EXPECT_EQ(doc->flavor, Flavor::Yaml);
  return dump(*doc->root);
}

// Each value is read as the value of the key `v`. In the expected dump the first letter gives the
// kind: n for null, b for bool, u for an unsigned and i for a negative integer, f for float, s for
// text written without quotes and q for quoted or block text.
TEST(YamlReaderTest, PlainScalarKindsFollowTheCoreSchema) {
  struct Case {
    std::string value;
    std::string node;
  };
  // The long integers stand on the edges of the 64-bit types: 18446744073709551615 is 2^64 - 1 and
  // still an integer, one more is a float; -9223372036854775808 is -2^63 and still an integer, one
  // less is a float. A leading zero does not mean octal (`017` is 17), only `0o` does (`0o17` is
  // 15). Floats are dumped as written, so their numeric values are checked in the next test.
  const Case cases[] = {
      // null
      {"~", "n~"},
      {"null", "nnull"},
      {"Null", "nNull"},
      {"NULL", "nNULL"},
      {"", "n"},
      {"nULL", "snULL"},
      {"none", "snone"},
      // bool: only the six core words; YAML 1.1 words stay text
      {"true", "btrue"},
      {"True", "btrue"},
      {"TRUE", "btrue"},
      {"false", "bfalse"},
      {"False", "bfalse"},
      {"FALSE", "bfalse"},
      {"tRUE", "stRUE"},
      {"yes", "syes"},
      {"no", "sno"},
      {"on", "son"},
      {"off", "soff"},
      {"y", "sy"},
      {"Yes", "sYes"},
      // int
      {"0", "u0"},
      {"8080", "u8080"},
      {"+5", "u5"},
      {"-5", "i-5"},
      {"-0", "u0"},
      {"017", "u17"},
      {"0x1F", "u31"},
      {"0o17", "u15"},
      {"0x", "s0x"},
      {"0o8", "s0o8"},
      {"0b1", "s0b1"},
      {"-0x1", "s-0x1"},
      {"1_000", "s1_000"},
      {"18446744073709551615", "u18446744073709551615"},
      {"-9223372036854775808", "i-9223372036854775808"},
      {"18446744073709551616", "f18446744073709551616"},
      {"-9223372036854775809", "f-9223372036854775809"},
      {"0x10000000000000000", "f0x10000000000000000"},
      // float
      {"1.5", "f1.5"},
      {"1.", "f1."},
      {".5", "f.5"},
      {"-1e3", "f-1e3"},
      {"2E-2", "f2E-2"},
      {".inf", "f.inf"},
      {"-.Inf", "f-.Inf"},
      {"+.INF", "f+.INF"},
      {".nan", "f.nan"},
      {".NaN", "f.NaN"},
      {".Nan", "s.Nan"},
      {"1e", "s1e"},
      {".", "s."},
      {"1.2.3", "s1.2.3"},
      // other texts
      {"2024-01-01", "s2024-01-01"},
      {"12:30", "s12:30"},
      {"1h 30m", "s1h 30m"},
      {"<<", "s<<"},
      // quoted, block and tagged scalars
      {"\"8080\"", "q\"8080\""},
      {"'true'", "q\"true\""},
      {"''", "q\"\""},
      {"\"~\"", "q\"~\""},
      {"|\n  two\n  lines\n", "q\"two\nlines\n\""},
      {">-\n  folded\n  text\n", "q\"folded text\""},
      {"!!str 5", "s5"},
      {"! 5", "s5"},
      {"!!str", "s"},
      {"!!int \"5\"", "u5"},
      {"!!int -3", "i-3"},
      {"!!float 1", "f1"},
      {"!!bool 'true'", "btrue"},
      {"!!null ''", "n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_yaml_tree("v: " + c.value), "{v: " + c.node + "}") << c.value;
  }
}

TEST(YamlReaderTest, ScalarValues) {
  // 1e400 is beyond the range of a double and is expected to become infinity, not an error.
  auto doc = read_yaml("[0x1F, -12, 1.5, -.inf, true, 1e400]");
  ASSERT_TRUE(doc);
  const auto& items = doc->root->items;
  // Integers that are not negative are held in `u`, negative ones in `i`; 0x1F is 16 + 15 = 31.
  EXPECT_EQ(items[0]->u, 31u);
  EXPECT_EQ(items[1]->i, -12);
  EXPECT_DOUBLE_EQ(items[2]->f, 1.5);
  // isinf() holds for both signs, so the sign is checked as well.
  EXPECT_TRUE(std::isinf(items[3]->f) && items[3]->f < 0);
  EXPECT_TRUE(items[4]->b);
  EXPECT_TRUE(std::isinf(items[5]->f));
}

TEST(YamlReaderTest, EmptyValueIsTellableFromTilde) {
  // Three ways to write next to nothing: no text at all, a null that is written out, and a quoted
  // empty string. Only the first is an empty value.
  auto doc = read_yaml("a:\nb: ~\nc: ''\n");
  ASSERT_TRUE(doc);
  const auto& e = doc->root->entries;
  EXPECT_TRUE(e[0].value->is_empty_value());
  EXPECT_FALSE(e[1].value->is_empty_value());
  // `~` is a null as well, so the kind alone cannot tell it from a missing value.
  EXPECT_EQ(e[1].value->kind, Kind::Null);
  EXPECT_FALSE(e[2].value->is_empty_value());
  EXPECT_FALSE(e[2].value->plain);
}

TEST(YamlReaderTest, Structures) {
  struct Case {
    std::string text;
    std::string tree;
  };
  // Repeated keys are kept, in the order of the text. `<<` is an ordinary key: the aliased map
  // stays beneath it and its entries are not merged into `svc`. A text with no content still gives
  // a root, a null.
  const Case cases[] = {
      {"b: 1\na: 2\nb: 3\n", "{b: u1, a: u2, b: u3}"},
      {"env: {DEBUG: yes, PORT: 8080, A: '1'}", "{env: {DEBUG: syes, PORT: u8080, A: q\"1\"}}"},
      {"args:\n  - x\n  -\n  - 'y'\n", "{args: [sx, n, q\"y\"]}"},
      {"{\"a\":1,\"b\":[true]}", "{a: u1, b: [btrue]}"},
      {"{\n\t\"a\": 1,\n\t\"b\": \"\\/\"\n}", "{a: u1, b: q\"/\"}"},
      {"base: &b {x: 1}\nsvc:\n  <<: *b\n  y: 2\n", "{base: {x: u1}, svc: {<<: {x: u1}, y: u2}}"},
      {"&k key: value\n*k : again\n", "{key: svalue, key: sagain}"},
      {"~: 1\n5: 2\n", "{~: u1, 5: u2}"},
      {"", "n"},
      {"# only a comment\n", "n"},
      {"---\n", "n"},
      {"--- 5\n...\n", "u5"},
      {"%YAML 1.2\n---\na: 1\n", "{a: u1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_yaml_tree(c.text), c.tree) << c.text;
}

TEST(YamlReaderTest, SkipsAByteOrderMark) {
  // The literal is split after the mark because `a` is a hex digit and would be taken into the
  // `\xBF` escape. The literals below go on with `-` and `x`, which are not hex digits, and need
  // no split.
  EXPECT_EQ(read_yaml_tree("\xEF\xBB\xBF"
                           "a: 1\n"),
            "{a: u1}");
  EXPECT_EQ(read_yaml_tree("\xEF\xBB\xBF---\na: 1\n"), "{a: u1}");
  EXPECT_EQ(read_yaml_tree("a: \xEF\xBB\xBFx\n"), "{a: s\xEF\xBB\xBFx}");  // only at the start
}

TEST(YamlReaderTest, EmptyViewWithoutData) {
  // A default view has a null data pointer as well as a length of 0, which is not the same input
  // as "".
  auto doc = read_yaml(std::string_view());
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->root->is_empty_value());
  // An empty text is a valid YAML stream but no JSON value.
  EXPECT_FALSE(read_json(std::string_view()));
}

TEST(YamlReaderTest, AliasesShareTheAnchoredNode) {
  auto doc = read_yaml("a: &x [1, 2]\nb: *x\nc: *x\n");
  ASSERT_TRUE(doc);
  const auto& e = doc->root->entries;
  // Compares pointers, since a copy of the anchored node would give the same dump.
  EXPECT_EQ(e[0].value.get(), e[1].value.get());
  EXPECT_EQ(e[1].value.get(), e[2].value.get());
}

TEST(YamlReaderTest, AliasExpansionIsBounded) {
  // The limit is 2^28 bytes, or 256 MiB.
  const std::string too_large =
      "the document expands to more than 268435456 bytes (an alias counts as a copy of its anchor)";
  // Nine levels of ten aliases each: 10^9 leaves if it were copied.
  std::string bomb = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Each round adds one line such as `l1: &l1 [*l0, *l0, ...]` with ten aliases of the level
  // before, so every level expands to ten times the last while the text grows by only one line.
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = std::string("*l").append(std::to_string(i - 1));
    const std::string level = std::to_string(i);
    bomb.append(1, 'l').append(level).append(": &l").append(level).append(" [");
    for (int j = 0; j < 10; ++j) bomb.append(j ? ", " : "").append(prev);
    bomb += "]\n";
  }
  auto doc = read_yaml(bomb);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, too_large);
  EXPECT_EQ(doc.error().pos.line, 7u);  // level 6 would hold 10^6 leaves of 35 bytes each, and more

  // A 1 MiB scalar: 200 uses fit and stay shared; 300 would copy 300 MiB.
  const std::string big = "a: &big " + std::string(std::size_t{1} << 20, 'x') + "\nargs: [";
  std::string uses;
  for (int k = 0; k < 300; ++k) uses += (k ? ", *big" : "*big");
  // The first use takes 4 characters and each later one 6 with its comma and space, so 200 uses
  // are 200 * 6 - 2 = 1198 characters. The cut falls right after a whole alias.
  auto fits = read_yaml(big + uses.substr(0, 200 * 6 - 2) + "]\n");
  ASSERT_TRUE(fits) << fits.error().to_string();
  const Node& args = *fits->root->entries[1].value;
  ASSERT_EQ(args.items.size(), 200u);
  // The first and the last use are the same node, so the size limit counts copies that are not
  // made.
  EXPECT_EQ(args.items[0].get(), args.items[199].get());
  auto refused = read_yaml(big + uses + "]\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, too_large);
  EXPECT_EQ(refused.error().pos.line, 2u);
}

TEST(YamlReaderTest, Positions) {
  auto doc = read_yaml("a:\n  b: [1, 'x']\n  c: |\n    t\n");
  ASSERT_TRUE(doc);
  auto at = [](const Node& n) { return std::to_string(n.pos.line) + ":" + std::to_string(n.pos.column); };
  const Node& a = *doc->root->entries[0].value;
  EXPECT_EQ(at(*doc->root->entries[0].key), "1:1");
  EXPECT_EQ(at(*a.entries[0].key), "2:3");
  EXPECT_EQ(at(*a.entries[0].value), "2:6");
  EXPECT_EQ(at(*a.entries[0].value->items[0]), "2:7");
  EXPECT_EQ(at(*a.entries[0].value->items[1]), "2:10");
  EXPECT_EQ(at(*a.entries[1].value), "3:6");
}

// libfyaml 0.7.12 reads two escaped quotes in a row wrongly ('a''''b' as a'''); the reader does not.
TEST(YamlReaderTest, SingleQuotedScalarsWithEscapedQuotesInARow) {
  // The outer quotes are delimiters and each pair inside stands for one quote. The third text has
  // twelve quotes: two delimiters and five pairs, so five quotes remain. `it''s` has no two pairs
  // in a row and takes the ordinary path through libfyaml.
  const std::pair<std::string, std::string> cases[] = {
      {"a: 'x''''y'\n", "x''y"},
      {"a: 'x''''''''''y'\n", "x'''''y"},
      {"a: ''''''''''''\n", "'''''"},
      {"a: 'it''s'\n", "it's"},
      {"a: 'one ''q'' and ''''two'''''\n", "one 'q' and ''two''"},
  };
  for (const auto& [text, want] : cases) {
    auto doc = read_yaml(text);
    // The message is built only when the assertion fails, so error() is not called on a document
    // that was read.
    ASSERT_TRUE(doc) << text << ": " << doc.error().to_string();
    EXPECT_EQ(doc->root->entries[0].value->text, want) << text;
  }
  // The scalar is refused because its line break would need folding too. The error is placed at
  // the opening quote.
  auto several_lines = read_yaml("a: 'x''''\n  y'\n");
  ASSERT_FALSE(several_lines);
  EXPECT_EQ(several_lines.error().to_string(),
            "a single-quoted scalar over several lines with two escaped quotes in a row is not supported "
            "at line 1 column 4");
}

// A node is placed at its first character: its anchor or tag, its quote, its block indicator, a
// flow pair at its key; an empty one just past its indicator. Columns count characters.
TEST(YamlReaderTest, NodesArePlacedAtTheirFirstCharacter) {
  struct Case {
    std::string text;
    std::vector<std::size_t> path;  // item or entry-value indices from the root
    std::string at;
  };
  // In `\xC3\xA9\xC3\xA9: 'x'` the key is four bytes but two characters, so the quote is in column
  // 5. In the flow sequence, items 0 and 1 are single-pair mappings and are placed at their keys,
  // the second at the `&` of its anchor in column 10; item 2 has real braces and is placed at its
  // `{` in column 19. An empty path means the root itself.
  const Case cases[] = {
      {"a: &x !!str v\n", {0}, "1:4"},
      {"a: !!str &x v\n", {0}, "1:4"},
      {"a: &m !!map\n  b: 1\n", {0}, "1:4"},
      {"a: &s\n  - 1\n", {0}, "1:4"},
      {"a: \"x\n  y\"\n", {0}, "1:4"},
      {"\xC3\xA9\xC3\xA9: 'x'\n", {0}, "1:5"},
      {"a|b: |-  # c|>\n\n  t\n", {0}, "1:6"},
      {"a: !!str >\n  t\n", {0}, "1:4"},
      {"- |\n t\n- >", {1}, "3:3"},
      {"--- |\n t\n", {}, "1:5"},
      {"a:\nb:   # none\n", {1}, "2:3"},
      {"-\n- x\n", {0}, "1:2"},
      {"['q': 1, &k r: 2, {s: 3}]", {0}, "1:2"},
      {"['q': 1, &k r: 2, {s: 3}]", {1}, "1:10"},
      {"['q': 1, &k r: 2, {s: 3}]", {2}, "1:19"},
  };
  for (const auto& c : cases) {
    auto doc = read_yaml(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().to_string();
    const Node* n = doc->root.get();
    // Each index takes one step down: to an item in a sequence, to the value of an entry in a
    // mapping.
    for (std::size_t i : c.path) n = n->kind == Kind::Seq ? n->items.at(i).get() : n->entries.at(i).value.get();
    EXPECT_EQ(std::to_string(n->pos.line) + ":" + std::to_string(n->pos.column), c.at) << c.text;
  }
}

std::string nested_block_maps(int levels) {
  std::string text;
  // Each key is indented one space more than the last, so mapping number n starts at line n,
  // column n. The innermost key has an empty value.
  for (int i = 0; i < levels; ++i) text += std::string(i, ' ') + "k:\n";
  return text;
}

// An anchored sequence `height` levels deep, aliased inside `depth` levels of sequences.
std::string deep_alias(int height, int depth) {
  // deep_alias(2, 1) gives `a: &d [[]]` and `b: [*d]`. The depth at the alias is the root mapping,
  // plus `depth`, plus the `height` levels that the alias brings with it.
  return "a: &d " + std::string(height, '[') + std::string(height, ']') + "\nb: " + std::string(depth, '[') + "*d" +
         std::string(depth, ']') + "\n";
}

TEST(YamlReaderTest, MalformedDocumentsFailWithPosition) {
  struct Case {
    std::string name;
    std::string text;
    // Only a part of the message is compared, so the words around it may vary.
    std::string message_part;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"truncated flow", "a: [1, 2", "flow sequence without a closing bracket", 2, 1},
      {"truncated quote", "a: \"x", "double-quoted scalar without closing quote", 1, 6},
      {"truncated single quote", "a: 'x\n", "single-quoted scalar without closing quote", 2, 1},
      {"bad indentation", "a:\n  b: 1\n c: 2\n", "invalid indentation in mapping", 3, 2},
      {"tab indentation", "a:\n\tb: 1\n", "tab character may not be used as indentation", 2, 1},
      {"two documents", "a: 1\n---\nb: 2\n", "more than one document", 2, 1},
      {"two documents after end", "a: 1\n...\n--- b\n", "more than one document", 3, 1},
      {"implicit second document", "a: 1\n...\n\n  [b]\n", "more than one document", 4, 3},
      {"sequence key", "? [a]\n: 1\n", "a mapping key must be a scalar", 1, 3},
      {"flow mapping key", "{{a: 1}: 2}", "a mapping key must be a scalar", 1, 2},
      {"aliased collection key", "x: &s [1]\n*s : 2\n", "a mapping key must be a scalar", 2, 1},
      {"unknown alias", "a: *nope\n", "unknown anchor `nope`", 1, 4},
      {"alias of itself", "a: &x [*x]\n", "unknown anchor `x`", 1, 8},
      {"unknown tag", "a: !secret x\n", "unsupported tag `!secret`", 1, 4},
      {"unknown core tag", "a: !!binary aGk=\n", "unsupported tag `!!binary`", 1, 4},
      {"mismatched int tag", "a: !!int x\n", "invalid value `x` for tag `!!int`", 1, 4},
      {"map tag on a sequence", "a: !!map [1]\n", "unsupported tag `!!map`", 1, 4},
      {"invalid UTF-8", "a: \xff\n", "invalid leading UTF-8 octet", 1, 4},
      {"invalid UTF-8 after a character", "a: \xC3\xA9\n\xC3\xA9\x80", "invalid leading UTF-8 octet", 2, 2},
      {"invalid UTF-8 after CR and CRLF breaks", "a: 1\rb: 2\r\nc: \xFF", "invalid leading UTF-8 octet", 3, 4},
      {"cut UTF-8", "a: \xE2\x28\xA1\n", "invalid trailing UTF-8 octet", 1, 4},
      {"overlong UTF-8", "a: \xC0\x80\n", "invalid length of a UTF-8 sequence", 1, 4},
      {"UTF-8 surrogate", "a: x\xED\xA0\x80\n", "invalid Unicode character", 1, 5},
      {"above U+10FFFF", "a: \xF4\x90\x80\x80\n", "invalid Unicode character", 1, 4},
      {"control character", "a: \xC3\xA9\x01\n", "control characters are not allowed", 1, 5},
      {"DEL", "# \x7F\na: 1\n", "control characters are not allowed", 1, 3},
      {"C1 control", "a: \xC2\x80\n", "control characters are not allowed", 1, 4},
      // libfyaml 0.7.12 crashes on the first two when its parser is destroyed.
      {"tab before an indicator in an explicit key", "? c:\t:", "cannot use tab for indentation", 1, 5},
      {"tab before an indicator, nested key", "x:\n  ?\n    - c: \t - d\n", "cannot use tab for indentation", 3, 10},
      {"tab between entries", "-\t- x\n", "cannot use tab for indentation of block entry", 1, 2},
      {"tab before a run of colons", "? c:\t::::\n", "cannot use tab for indentation", 1, 5},
      {"tab before a block scalar in an explicit key", "? c:\t|\n  x\n", "cannot use tab for indentation", 1, 5},
      {"tab before a block scalar after an explicit key", "? a\n: b\nc:\t>\n x\n", "cannot use tab for indentation", 3,
       3},
      {"truncated UTF-8", "a: \xc3", "incomplete UTF-8 octet sequence", 1, 4},
      {"UTF-16 text",
       std::string("\xff\xfe"
                   "a\0:\0",
                   6),
       "invalid leading UTF-8 octet", 1, 1},
      {"NUL byte", std::string("a: b\0c", 6), "control characters are not allowed", 1, 5},
      {"100,000 flow sequences", std::string(100000, '['), "nesting deeper than 128 levels", 1, 129},
      {"129 block mappings", nested_block_maps(129), "nesting deeper than 128 levels", 129, 129},
      {"alias placed too deep", deep_alias(100, 29), "nesting deeper than 128 levels", 2, 33},
  };
  for (const auto& c : cases) {
    auto doc = read_yaml(c.text);
    // A text that is read without an error ends the whole test here, since there is no error to
    // look at below.
    ASSERT_FALSE(doc) << c.name;
    const ReadError& e = doc.error();
    EXPECT_NE(e.message.find(c.message_part), std::string::npos) << c.name << ": " << e.to_string();
    EXPECT_EQ(e.pos.line, c.line) << c.name << ": " << e.to_string();
    EXPECT_EQ(e.pos.column, c.column) << c.name << ": " << e.to_string();
  }
}

// The parser beneath looks a whole line ahead of a flow collection that could be a key: ten
// megabytes of `[` once took seconds and gigabytes before the depth bound was reached.
TEST(YamlReaderTest, ALongTextNestedTooDeepIsRefusedWithinItsFirstLevels) {
  const std::size_t size = 10 * 1024 * 1024;
  // Adds whole units until the size is reached, so the text may run over by less than one unit;
  // the reserve allows for that.
  auto repeated = [&](std::string_view unit) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    std::string message;
    std::size_t line, column;
  };
  // The column is that of the bracket that opens level 129. With `[a, ` 128 units of 4 characters
  // come before it, so 513. After `key: ` the block mapping is already one level, so it is bracket
  // 128, at 5 + 128 = 133. With `{{` the second brace stands where a key must be, so it is refused
  // for that long before the depth matters.
  const Case cases[] = {
      {"flow sequences", repeated("["), "nesting deeper than 128 levels", 1, 129},
      {"flow sequences with items", repeated("[a, "), "nesting deeper than 128 levels", 1, 128 * 4 + 1},
      {"flow sequences in a block mapping", "key: " + repeated("["), "nesting deeper than 128 levels", 1, 133},
      {"flow sequences in a block sequence", "- " + repeated("[ "), "nesting deeper than 128 levels", 1, 3 + 127 * 2},
      {"flow mappings", repeated("{"), "a mapping key must be a scalar, not a sequence or a mapping", 1, 2},
      {"flow mappings with keys", repeated("{a: "), "nesting deeper than 128 levels", 1, 128 * 4 + 1},
  };
  // No time is measured: if the parser looked far ahead again, the results would be the same and
  // the test would only run longer.
  for (const Case& c : cases) {
    auto doc = read_yaml(c.text);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().message, c.message) << c.name;
    EXPECT_EQ(doc.error().pos.line, c.line) << c.name;
    EXPECT_EQ(doc.error().pos.column, c.column) << c.name;
  }
}

// Brackets the quick look miscounts never make a sound text fail: the parser has the last word.
TEST(YamlReaderTest, BracketsOutsideFlowCollectionsAreNoNesting) {
  // 300 brackets are well over the 128 levels allowed, so a run wrongly taken for nesting would
  // have the text refused.
  const std::string many(300, '[');
  // The line under `folded` begins with a bracket, which the quick look does count. The start of
  // the text it picks out holds no collection that deep, so read_yaml() goes on to read the whole
  // text.
  const std::string text = "# " + many + "\n" +            // a comment
                           "quoted: \"" + many + "\"\n" +  // quoted scalars
                           "single: '" + many + "'\n" + "block: |\n  " + many + "\n  " + many +
                           "\n" +                           // a block scalar
                           "plain: a" + many + "\n" +       // inside a plain scalar
                           "folded: a\n  " + many + "\n" +  // a plain scalar's next line
                           "flow: [\"" + many + "\", '" + many + "', a" + "]\n";
  auto doc = read_yaml(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  // The comment line adds no entry; the six keys run from `quoted` to `flow`.
  ASSERT_EQ(doc->root->entries.size(), 6u);
  EXPECT_EQ(doc->root->entries[0].value->text, many);
  EXPECT_EQ(doc->root->entries[2].value->text, many + "\n" + many + "\n");
  // The line break inside the plain scalar is folded to one space.
  EXPECT_EQ(doc->root->entries[4].value->text, "a " + many);
  EXPECT_EQ(doc->root->entries[5].value->items.size(), 3u);
}

// The other side of the bound is checked among the malformed documents, where 129 block mappings
// are refused.
TEST(YamlReaderTest, AcceptsTheDeepestAllowedNesting) {
  // The innermost value is an empty scalar, which does not count as a level of its own.
  EXPECT_TRUE(read_yaml(nested_block_maps(kMaxDepth)));
  // 1 + (kMaxDepth - 101) + 100 is exactly kMaxDepth, so one more sequence around the alias would
  // be too deep.
  EXPECT_TRUE(read_yaml(deep_alias(100, kMaxDepth - 101)));  // root map + sequences + alias
  EXPECT_TRUE(read_yaml(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
}

}  // namespace
}  // namespace corvane::doc
