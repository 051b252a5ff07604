/*
 * Checks the rendered reference page as plain text, without an HTML parser. One test cuts the
 * embedded document back out of a page and compares it byte for byte; the other runs the escaping
 * alone over a table of scripts, then once more through a whole page.
 */
#include "api/docs_page.h"

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// The text between the first "<script" of id "api-reference" and its end tag.
std::string embedded_document(const std::string& page) {
  const std::string open = R"(<script id="api-reference" type="application/json")";
  std::size_t at = page.find(open);
  if (at == std::string::npos) return "<missing>";
  // The match stops before data-configuration; the next '>' closes the start tag, since that
  // attribute's value holds none.
  at = page.find('>', at) + 1;
  return page.substr(at, page.find("</script>", at) - at);
}

TEST(DocsPageTest, StructureWithTheDocumentAndThenTheRenderer) {
  const std::string page = render_docs_page(R"({"openapi":"3.1.0","a":"$spec"})", "window.rendered = '$spec';");
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html>\n  <head>\n    <title>"));
  EXPECT_NE(page.find(R"(<meta charset="utf-8" />)"), std::string::npos);
  EXPECT_NE(page.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1" />)"), std::string::npos);
  EXPECT_EQ(embedded_document(page), R"({"openapi":"3.1.0","a":"$spec"})");  // not HTML-escaped, not replaced again
  const std::size_t document = page.find(R"(id="api-reference")");
  const std::size_t renderer = page.find("<script>window.rendered = '$spec';</script>");  // the bundle is untouched
  // npos is the largest size_t, so a missing renderer would pass the order check below; this rules
  // that out.
  EXPECT_NE(renderer, std::string::npos);
  EXPECT_LT(document, renderer);
  EXPECT_EQ(page.find("src="), std::string::npos);  // nothing is loaded from elsewhere
}

TEST(DocsPageTest, ScriptTextCannotEndOrEscapeItsElement) {
  struct Case {
    std::string script;
    std::string expected;
  } cases[] = {
      {"var a = '</script><img src=x>';", R"(var a = '\x3C/script><img src=x>';)"},
      {"var a = `</SCRIPT >`;", R"(var a = `\x3C/SCRIPT >`;)"},
      {"/<!--/.test(s) && '<script>'", R"j(/\x3C!--/.test(s) && '<script>')j"},
      {"a < b && c <! d && '</scrip'", "a < b && c <! d && '</scrip'"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(script_text(c.script), c.expected) << c.script;
  // The renderer's first end tag becomes "\x3C/script>", so the searched text, which needs a
  // literal "<", cannot match.
  const std::string page = render_docs_page("{}", "x = '</script><script>alert(1)</script>'");
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
}

}  // namespace
}  // namespace corvane::api
