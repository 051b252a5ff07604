// URLs as log lines and error texts may show them.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The URL without credentials, query string or fragment: "https://user:pw@host/a?t=1#x" gives
// "https://host/a". A text without "://" keeps everything before its first "?" or "#".
std::string redact_url(std::string_view url);

}  // namespace corvane

namespace corvane {

// A log text with every query string or fragment cut out: from each "?" or "#" up to the next
// white space or quote. For texts that carry a path or file name made from a URL, such as an
// archive named "app.zip?token=...".
std::string redact_query_strings(std::string_view text);

}  // namespace corvane
