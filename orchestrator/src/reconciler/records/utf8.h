// The UTF-8 check for texts that come from outside (file contents, paths, directory names); the
// lossy conversion for display is util/utf8.h.
#pragma once

#include <string_view>

namespace corvane {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace corvane
