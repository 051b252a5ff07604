/*
 * Checks the property list as text, line by line, without an XML parser. The template's shape is
 * pinned first, then a plain path is compared with a recorded file and with the template, and last
 * a path full of markup has to stay inside its one string element.
 */
#include "service/agent_plist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "testing/temp_dir.h"
#include "util/text.h"

namespace corvane::desktop {
namespace {

// The pieces are views, so the tests keep the filled text in a named variable for as long as they
// read its lines.
std::vector<std::string_view> lines(std::string_view text) { return split(text, '\n'); }

TEST(AgentPlist, TheTemplateIs24LinesOf668CharactersWithoutAFinalLineFeed) {
  EXPECT_EQ(kAgentPlistTemplate.size(), 668u);
  EXPECT_EQ(lines(kAgentPlistTemplate).size(), 24u);
  EXPECT_EQ(kAgentPlistTemplate.back(), '>');
  EXPECT_EQ(lines(kAgentPlistTemplate)[8], "        <string>BINARY_PATH_PLACEHOLDER</string>");
}

TEST(AgentPlist, FilledItMatchesTheRecordedFileByteForByteAndDiffersOnlyInLine9) {
  const std::string path = "/Applications/Corvane.app/Contents/MacOS/corvane";
  const std::string filled = agent_plist(path);
  // CORVANE_TESTDATA has to be set in the environment: getenv returns null otherwise, and a path
  // cannot be built from null.
  EXPECT_EQ(filled, corvane::testing::read_file(std::filesystem::path(std::getenv("CORVANE_TESTDATA")) / "service" /
                                                "com.qvz.corvane.plist"));
  const auto before = lines(kAgentPlistTemplate), after = lines(filled);
  // Stops the test on a differing count, since the loop indexes both lists by the template's size.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i == 8) {
      EXPECT_EQ(after[i], "        <string>" + path + "</string>");
    } else {
      EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
    }
  }
}

TEST(AgentPlist, CharactersThatMeanSomethingInXmlAreWrittenAsEntities) {
  // Unescaped, this path would close the string and add an element of its own.
  const std::string path = "/Users/a&b/</string><string>--evil/\"q\"/it's>";
  const std::string text = agent_plist(path);
  const auto filled = lines(text);
  ASSERT_EQ(filled.size(), 24u);
  EXPECT_EQ(filled[8],
            "        <string>/Users/a&amp;b/&lt;/string&gt;&lt;string&gt;--evil/&quot;q&quot;/it&apos;s&gt;</string>");
}

}  // namespace
}  // namespace corvane::desktop
