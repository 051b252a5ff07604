// Percent-decoding of URL pieces (paths, query strings).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// "%2F" becomes "/"; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

// The same, but a "%" that does not start an escape is kept as it is, as browsers and URL
// libraries do. The result is bytes: it need not be valid UTF-8.
std::string percent_decode_lenient(std::string_view text);

}  // namespace corvane
