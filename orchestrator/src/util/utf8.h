// UTF-8 text from bytes that may not be valid UTF-8 (file-system paths, process output).
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Copies valid UTF-8 unchanged and replaces each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace corvane
