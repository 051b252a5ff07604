#include "manifest/quick_service_overrides.h"

#include <gtest/gtest.h>

#include "manifest/document/reader.h"

namespace corvane {
namespace {

// What the document reader makes of `text`, or none when it refuses it.
std::optional<ServiceOverrides> read_through_document(std::string_view text) {
  auto document = doc::read_json(text);
  if (!document) return std::nullopt;
  auto overrides = read_service_overrides(*document->root);
  if (!overrides) return std::nullopt;
  return std::move(*overrides);
}

// The quick reader reads the plain documents exactly as the document reader does, and leaves every
// other one, refused or not, to the document reader.
TEST(QuickServiceOverridesTest, ReadsPlainDocumentsAsTheDocumentReaderDoes) {
  struct Case {
    std::string text;
    bool quick;  // read by the quick reader
  };
  const Case cases[] = {
      {"{}", true},
      {" {\n} \n", true},
      {R"({"api":{}})", true},
      {R"({"api":{"env":{"A":"1","B":""},"env_merge_strategy":"replace","args":["-v",""],"args_merge_strategy":"merge"},"b":{"args":[]}})",
       true},
      {R"({"args_merge_strategy":{"args_merge_strategy":"replace","env":{}}})", true},
      {R"({"caf\u00e9":{"env":{"\u65e5":"\ud83d\ude00 \"q\" \\ \n"}},"":{"args":["\t"]}})", true},
      {"\xEF\xBB\xBF{\"api\":{}}", true},  // a BOM, which both parsers skip
      // Read by the document reader only: its rules decide what they mean.
      {R"({"api":{"args":["1"]},"api":{}})", false},
      {R"({"api":{"env":{"A":"1","A":"2"}}})", false},
      {R"({"api":{"note":1}})", false},
      // Refused by both.
      {R"({"api":{"args":[],"args":[]}})", false},
      {R"({"api":{"env":null}})", false},
      {R"({"api":{"env_merge_strategy":"MERGE"}})", false},
      {R"({"api":{"env_merge_strategy":["merge"]}})", false},
      {R"({"api":{"env":{"A":1}}})", false},
      {R"({"api":{"env":{"A":{}}}})", false},
      {R"({"api":{"env":["A"]}})", false},
      {R"({"api":{"env":"A"}})", false},
      {R"({"api":{"args":"-v"}})", false},
      {R"({"api":{"args":[["-v"]]}})", false},
      {R"({"api":{"args":[{}]}})", false},
      {R"({"api":{"args":[true]}})", false},
      {R"({"api":{"env":{"A=B":"1"}}})", false},
      {R"({"api":{"env":{"A":"a\u0000b"}}})", false},
      {R"({"api":{"env":{"A\u0000":"b"}}})", false},
      {R"({"api":{"args":["a\u0000"]}})", false},
      {R"({"api":[]})", false},
      {R"({"api":"x"})", false},
      {R"({"api":null})", false},
      {"[]", false},
      {"null", false},
      {"\"{}\"", false},
      {"{", false},
      {R"({"api":{}} x)", false},
      {R"({"api":{}}{})", false},
      {std::string("{}\0", 3), false},
      {std::string("{\"a\0\":{}}", 9), false},
      {"{\"\xff\":{}}", false},
      {R"({"\ud800":{}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ServiceOverrides> quick = read_service_overrides_quickly(c.text);
    EXPECT_EQ(quick.has_value(), c.quick);
    if (quick) {
      EXPECT_EQ(quick, read_through_document(c.text));
    }
  }
}

}  // namespace
}  // namespace corvane
