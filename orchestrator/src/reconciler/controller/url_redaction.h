// URLs as log lines and error texts may show them.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The URL without credentials, query string or fragment: "https://user:pw@host/a?t=1#x" gives
// "https://host/a". A text without "://" keeps everything before its first "?" or "#".
std::string redact_url(std::string_view url);

}  // namespace corvane
