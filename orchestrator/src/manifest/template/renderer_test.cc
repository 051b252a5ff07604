#include "manifest/template/renderer.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

class RendererTest : public testing::Test {
 protected:
  RendererTest() {
    context_.set_text("HostLanIp", "192.168.1.20");
    context_.set_text("HostHomeDir", "/Users/a&b=c");
    context_.set_text("Markup", "<a href=\"x\">'q'</a> `t`");
    context_.set_text("Braces", "{{HostLanIp}}");
    context_.set_text("service.name", "api");
    context_.set_text("Empty", "");
    context_.set_text("Unicode", "caf\u00e9");
    context_.set_number("ServicePort", 8080);
    context_.set_number("Zero", 0);
  }

  std::string render(std::string_view text) {
    auto r = render_template_text(text, context_);
    EXPECT_TRUE(r.has_value()) << text << ": " << r.error();
    return r.value_or("<error>");
  }
  std::string render_error(std::string_view text) {
    auto r = render_template_text(text, context_);
    EXPECT_FALSE(r.has_value()) << text << " rendered " << r.value_or("");
    return r.has_value() ? "<rendered>" : r.error();
  }

  TemplateContext context_;
};

TEST_F(RendererTest, ReplacesNamesAndCopiesTheRest) {
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"no braces at all", "no braces at all"},
      {"single { brace } and }} stray", "single { brace } and }} stray"},
      {"http://{{HostLanIp}}:{{ServicePort}}/app.tar.gz", "http://192.168.1.20:8080/app.tar.gz"},
      {"{{ HostLanIp }}", "192.168.1.20"},
      {"{{\tHostLanIp\n}}", "192.168.1.20"},
      {"{{Zero}}", "0"},
      {"{{Empty}}|{{NoSuchName}}|{{hostlanip}}", "||"},
      {"{{service.name}}", "api"},  // dotted names are plain entries
      {"{{this.HostLanIp}}", ""},   // looked up as written
      {"{{Unicode}}", "caf\u00e9"},
      {"{{HostLanIp}}{{HostLanIp}}", "192.168.1.20192.168.1.20"},
      {"a {{! a comment }}b", "a b"},
      {"a {{!-- holds }} too --}}b", "a b"},
      {"{{!}}", ""},
      {"{{HostLanIp}}}", "192.168.1.20}"},
      {"\\{{HostLanIp}}", "{{HostLanIp}}"},
      {"\\\\{{HostLanIp}}", "\\192.168.1.20"},
      {"C:\\dir {{HostLanIp}}", "C:\\dir 192.168.1.20"},
      {"line1\n{{HostLanIp}}\n", "line1\n192.168.1.20\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text), c.out) << c.text;
}

TEST_F(RendererTest, EscapesDoubleBraceValuesOnly) {
  EXPECT_EQ(render("{{HostHomeDir}}"), "/Users/a&amp;b&#x3D;c");
  EXPECT_EQ(render("{{Markup}}"), "&lt;a href&#x3D;&quot;x&quot;&gt;&#x27;q&#x27;&lt;/a&gt; &#x60;t&#x60;");
  EXPECT_EQ(render("{{{HostHomeDir}}}"), "/Users/a&b=c");
  EXPECT_EQ(render("{{{ HostHomeDir }}}"), "/Users/a&b=c");
  EXPECT_EQ(render("{{& HostHomeDir}}"), "/Users/a&b=c");
  EXPECT_EQ(render("{{{Markup}}}"), "<a href=\"x\">'q'</a> `t`");
  // The template's own text is never escaped; other characters of a value pass unchanged.
  EXPECT_EQ(render("a&b=<{{Unicode}}>"), "a&b=<caf\u00e9>");
  context_.set_text("Other", "/;:?#%+@!$()[]{}\\~|^");
  EXPECT_EQ(render("{{Other}}"), "/;:?#%+@!$()[]{}\\~|^");
  EXPECT_EQ(render("{{{NoSuchName}}}"), "");
}

TEST_F(RendererTest, InsertedValuesAreNotRenderedAgain) {
  EXPECT_EQ(render("{{Braces}}"), "{{HostLanIp}}");
  EXPECT_EQ(render("{{{Braces}}}"), "{{HostLanIp}}");
  context_.set_text("Broken", "{{#if x}}");
  EXPECT_EQ(render("{{{Broken}}}"), "{{#if x}}");
}

TEST_F(RendererTest, RefusesWhatItCannotRender) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"http://{{HostLanIp", "unclosed tag '{{' at line 1, column 8"},
      {"{{", "unclosed tag '{{' at line 1, column 1"},
      {"a\nb\u00e9{{x", "unclosed tag '{{' at line 2, column 3"},
      {"{{a {{b}}", "unclosed tag '{{' at line 1, column 1"},
      {"{{{HostLanIp}}", "unclosed tag '{{{' (it must end with '}}}') at line 1, column 1"},
      {"{{! never closed", "unclosed comment at line 1, column 1"},
      {"{{!-- never closed }}", "unclosed comment at line 1, column 1"},
      {"{{}}", "empty tag '{{}}' at line 1, column 1"},
      {"{{  }}", "empty tag '{{}}' at line 1, column 1"},
      {"x{{#HostLanIp}}yes", "block 'HostLanIp' is not closed at line 1, column 2"},
      {"{{#if HostLanIp}}yes{{/if}}", "helper 'if' is not registered at line 1, column 1"},
      {"{{#each list}}x{{ /each }}", "helper 'each' is not registered at line 1, column 1"},
      {"{{^HostLanIp}}no{{/HostLanIp}}", "helper 'HostLanIp' is not registered at line 1, column 1"},
      {"{{#> layout}}x{{/layout}}", "helper 'layout' is not registered at line 1, column 1"},
      {"{{/if}}", "closing tag '{{/if}}' has no open block at line 1, column 1"},
      {"{{else}}", "'{{else}}' outside a block at line 1, column 1"},
      {"{{^}}", "'{{else}}' outside a block at line 1, column 1"},
      {"{{> header}}", "partial 'header' is not registered at line 1, column 1"},
      {"{{lookup HostLanIp 0}}", "helper 'lookup' is not registered at line 1, column 1"},
      {"{{upper HostLanIp}}", "helper 'upper' is not registered at line 1, column 1"},
      {"{{& Host Lan}}", "invalid expression '& Host Lan' at line 1, column 1"},
      {"{{{Host Lan}}}", "invalid expression 'Host Lan' in '{{{' at line 1, column 1"},
      {"{{~HostLanIp~}}", "invalid expression '~HostLanIp~' at line 1, column 1"},
      {"{{=<% %>=}}", "invalid expression '=<% %>=' at line 1, column 1"},
      {"{{\"text\"}}", "invalid expression '\"text\"' at line 1, column 1"},
      {"ok {{HostLanIp}} then {{", "unclosed tag '{{' at line 1, column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_error(c.text), c.error) << c.text;
}

TEST_F(RendererTest, FieldErrorsNameThePlace) {
  RenderBudget budget;
  auto ok = render_template_field("{{ServicePort}}", context_, "args[0]", budget);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "8080");
  EXPECT_EQ(budget.left, kMaxRenderedManifest - 4);

  auto failed = render_template_field("http://{{HostLanIp", context_, "runtime_config.API_URL", budget);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), CorvaneError::Kind::Template);
  EXPECT_EQ(failed.error().message(), "Failed to render runtime_config.API_URL: unclosed tag '{{' at line 1, column 8");
  EXPECT_EQ(failed.error().to_string(),
            "Template error: Failed to render runtime_config.API_URL: unclosed tag '{{' at line 1, column 8");
}

TEST_F(RendererTest, StopsAtTheSizeCap) {
  struct Case {
    std::string text;
    std::size_t max;
    bool fits;
  };
  const Case cases[] = {
      {"{{HostLanIp}}", 12, true},  // "192.168.1.20"
      {"{{HostLanIp}}", 11, false},    {"abc{{HostLanIp}}", 14, false},
      {"{{HostHomeDir}}", 12, false},  // "/Users/a&amp;b&#x3D;c" once escaped
      {"{{{HostHomeDir}}}", 12, true}, {"plain text", 9, false},
  };
  for (const auto& c : cases) {
    auto r = render_template_text(c.text, context_, c.max);
    EXPECT_EQ(r.has_value(), c.fits) << c.text;
    if (!r) {
      EXPECT_EQ(r.error(), "rendered text is longer than " + std::to_string(c.max) + " bytes");
    }
  }
}

// Error texts quote a short prefix of what they refuse, never a whole huge value.
TEST_F(RendererTest, ErrorsQuoteAShortPrefix) {
  const std::string huge(1'000'000, 'h');
  const std::string error = render_error("{{" + huge + " x}}");
  EXPECT_EQ(error, "helper '" + std::string(200, 'h') + "...' is not registered at line 1, column 1");
  RenderBudget budget;
  auto failed = render_template_field("{{", context_, "env." + huge, budget);
  ASSERT_FALSE(failed);
  EXPECT_LT(failed.error().message().size(), 300u);
}

}  // namespace
}  // namespace corvane
