// Base64 (the standard alphabet, with padding) as minisign files and the update feed write it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

// The bytes of `text`; nullopt when any of it is not Base64 (white space included).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace corvane::desktop
