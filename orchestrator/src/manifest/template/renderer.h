// The double-brace template renderer of manifest fields.
//
// Language (one pass over the text; an inserted value is never rendered again):
//   {{Name}}, {{ Name }}   the value of Name, HTML-escaped: & < > " ' ` = become
//                          &amp; &lt; &gt; &quot; &#x27; &#x60; &#x3D;
//   {{{Name}}}, {{& Name}} the value of Name as it is
//   {{! text }}            a comment (ends at the first "}}"); {{!-- text --}} may hold "}}"
//   \{{                    a literal "{{" (the backslash is dropped); \\{{Name}} gives "\" and the value
// Names are case-sensitive and looked up exactly as written (dots and slashes included); a name the
// context does not hold renders as empty text. A number is inserted in decimal digits. Text outside
// tags, a lone "{" and a "}}" outside a tag are copied unchanged, so a text without "{{" comes out as
// it went in.
//
// No helpers, partials or blocks exist, so these fail, each error naming the tag's line and column:
// an unclosed "{{", "{{{" or comment; an empty tag; a block ({{#x}} or {{^x}}: "block 'x' is not
// closed" when no {{/x}} follows, else "helper 'x' is not registered"); a helper call ({{x y}});
// a closing tag without a block; {{else}}; a partial ({{> x}}); any other tag ({{~x}}, {{=<% %>=}}).
//
// How the service records use it: Service::render_with builds one context per service with
// service_template_context (template_vars.h) and renders each field with render_template_field,
// passing the place name ("source", "env.KEY", "runtime_config.KEY", "args[i]"); it stops at the first
// error and returns it. Manifest::render_with builds the ManifestVars once and calls
// Service::render_with for each service, all sharing one RenderBudget.
//
// Sizes are capped, as one value can be inserted many times: a field's rendered text may hold at most
// kMaxRenderedField bytes, and the rendered fields of one manifest together at most
// kMaxRenderedManifest bytes. Rendering stops as soon as a cap is passed.
#pragma once

#include <cstddef>

#include <expected>
#include <string>
#include <string_view>

#include "manifest/template/template_context.h"
#include "util/error.h"

namespace corvane {

inline constexpr std::size_t kMaxRenderedField = std::size_t{16} << 20;
inline constexpr std::size_t kMaxRenderedManifest = std::size_t{64} << 20;

// The rendered bytes that the rest of one manifest may still take.
struct RenderBudget {
  std::size_t left = kMaxRenderedManifest;
};

// Renders one template text. The error is the renderer's own text, such as
// "unclosed tag '{{' at line 1, column 8", or "rendered text is longer than {max_bytes} bytes".
std::expected<std::string, std::string> render_template_text(std::string_view text, const TemplateContext& context,
                                                             std::size_t max_bytes = kMaxRenderedField);

// Renders one field of a service and takes its size from `budget`. A failure is CorvaneError::Template
// with the message "Failed to render {place}: {error}", the error being the renderer's text, or
// "rendered text is longer than 16777216 bytes" past the field's cap, or "the rendered manifest is
// longer than 67108864 bytes" past the budget. `place` is quoted up to a short prefix.
Result<std::string> render_template_field(std::string_view text, const TemplateContext& context, std::string_view place,
                                          RenderBudget& budget);

}  // namespace corvane
