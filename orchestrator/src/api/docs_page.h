// The API reference page behind GET /api/docs: an HTML5 page whose body holds first a script
// element of id "api-reference" and type "application/json" carrying the OpenAPI document, then a
// script element carrying the reference renderer itself. The renderer is compiled into the binary
// (docs_renderer.h), so loading the page requests nothing from any network, and the page never
// requests /api/openapi.json. The requests the page sends for the user go to the server that
// served it.
#pragma once

#include <string>
#include <string_view>

namespace corvane::api {

// The page: the template with every "$spec" replaced by `document_json` (not HTML-escaped), and
// `renderer` placed in the second script element through script_text.
std::string render_docs_page(std::string_view document_json, std::string_view renderer);

// `script` made safe as the content of an HTML script element: every "<!--" and every "</script"
// (any case) gets its "<" written as the JavaScript escape "\x3C", which means the same inside
// the strings, templates and regular expressions where such text can occur, and which keeps the
// HTML parser from ending or escaping the element early.
std::string script_text(std::string_view script);

}  // namespace corvane::api
