// UTF-8 text from bytes that may not be valid UTF-8 (file-system paths, process output).
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Copies valid UTF-8 unchanged and replaces each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvane
