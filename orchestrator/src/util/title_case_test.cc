#include "util/title_case.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TitleCaseTest, Examples) {
  struct Case {
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {"my-api", "My Api"},
      {"web-ui", "Web Ui"},
      {"my_service", "My Service"},
      {"myService", "My Service"},
      {"my service", "My Service"},
      {"MyAPI", "My Api"},
      {"API", "Api"},
      {"HTTPServer", "Http Server"},
      {"api2", "Api 2"},
      {"node18", "Node 18"},
      {"v2api", "V 2 Api"},
      {"s3-proxy", "S 3 Proxy"},
      {"abc123def", "Abc 123 Def"},
      {"X11Server", "X 11 Server"},
      {"web--ui", "Web Ui"},
      {"_leading", "Leading"},
      {"web.app", "Web.app"},
      {"-", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_case(c.key), c.label) << c.key;
}

TEST(TitleCaseTest, OtherSeparatorsAndSymbols) {
  struct Case {
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {"a/b", "A/b"},    // slash stays inside the word
      {"a\tb", "A\tb"},  // so does a tab
      {"trailing_", "Trailing"},
      {"__ - __", ""},
      {"ABc", "A Bc"},  // upper, upper, lower
      {"AB", "Ab"},
      {"aB1", "A B 1"},
      {"9", "9"},
      {"a.B", "A.b"},  // a dot is neither case: no cut
  };
  for (const auto& c : cases) EXPECT_EQ(title_case(c.key), c.label) << c.key;
}

TEST(TitleCaseTest, UnicodeCaseAndGraphemeClusters) {
  struct Case {
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {"\u00e9cole-\u00e9t\u00e9", "\u00c9cole \u00c9t\u00e9"},
      {"e\u0301cole", "E\u0301cole"},                // combining accent stays with its letter
      {"\u00dfstra\u00dfe", "SSstra\u00dfe"},        // full upper-case mapping of sharp s
      {"\u03a3\u039f\u03a3", "\u03a3\u03bf\u03c2"},  // final sigma in the lower-cased rest
      {"caf\u00e9Bar", "Caf\u00e9 Bar"},
      {"\u65e5\u672c-app", "\u65e5\u672c App"},  // caseless letters cut nothing
  };
  for (const auto& c : cases) EXPECT_EQ(title_case(c.key), c.label) << c.key;
}

}  // namespace
}  // namespace corvane
