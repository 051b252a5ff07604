// UTF-8 text from bytes that may not be valid UTF-8 (file-system paths, process output).
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Copies valid UTF-8 unchanged and replaces each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// How much of a value an error text quotes.
inline constexpr std::size_t kQuotedPrefixBytes = 200;

// `text` when it has at most `max_bytes` bytes; else its longest prefix of at most `max_bytes` bytes
// that does not end inside a UTF-8 sequence, followed by "...". Bytes are not checked otherwise.
std::string clipped(std::string_view text, std::size_t max_bytes = kQuotedPrefixBytes);

}  // namespace corvane
