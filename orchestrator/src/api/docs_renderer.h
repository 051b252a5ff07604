// The browser-side OpenAPI reference renderer of the reference page (Scalar API Reference's
// standalone bundle, from the npm package that scripts/install-deps.sh fetches at a pinned
// version), compiled into the binary at build time.
#pragma once

#include <string_view>

namespace corvane::api {

// The bundle's JavaScript text. When the build found no bundle, a small script that says so on
// the page instead (the build warns).
std::string_view docs_renderer_script();

}  // namespace corvane::api
