#include "api/docs_page.h"

#include "util/text.h"

namespace corvane::api {

namespace {

// The page up to the renderer's script element, and from its end. The renderer reads the document
// from the element "api-reference" and its options from the element's data-configuration, which
// turn off all that would reach beyond this machine: web fonts, telemetry, the AI agent and MCP
// integrations, and the developer tool bar (hosted SDK generation and deployment). They also
// send the page's requests ("try it") to the server that served the page: a server URL that is a
// path is taken relative to the page's own origin, and it stands in place of the document's
// servers, which name a development port.
constexpr std::string_view kPageHead = R"(<!doctype html>
<html>
  <head>
    <title>Corvane API Reference</title>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
  </head>
  <body>
    <script id="api-reference" type="application/json" data-configuration="$configuration">$spec</script>
    <script>)";
constexpr std::string_view kConfiguration =
    "{&quot;withDefaultFonts&quot;:false,&quot;telemetry&quot;:false,&quot;showDeveloperTools&quot;:&quot;never&quot;,"
    "&quot;agent&quot;:{&quot;disabled&quot;:true},&quot;mcp&quot;:{&quot;disabled&quot;:true},"
    "&quot;servers&quot;:[{&quot;url&quot;:&quot;/&quot;,&quot;description&quot;:&quot;This server&quot;}]}";
constexpr std::string_view kPageTail = R"(</script>
  </body>
</html>
)";

}  // namespace

std::string script_text(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    const std::string_view rest = script.substr(i);
    if (rest.starts_with("<!--") || istarts_with_ascii(rest, "</script")) {
      out += "\\x3C";
      continue;
    }
    out += script[i];
  }
  return out;
}

std::string render_docs_page(std::string_view document_json, std::string_view renderer) {
  std::string page = replace_all(replace_all(kPageHead, "$configuration", kConfiguration), "$spec", document_json);
  page += script_text(renderer);
  page += kPageTail;
  return page;
}

}  // namespace corvane::api
