// URLs as log lines and error texts may show them.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The URL without credentials, query string or fragment: "https://user:pw@host/a?t=1#x" gives
// "https://host/a"; a text without "://" loses the same parts. Credentials end at the last "@" of
// the authority; when what precedes the first "/" is no host (credentials holding "/", "?" or "#"
// unescaped, "user:p/w@host"), or the authority ends in "?" or "#", they end at the last "@" of
// the whole text. An "@" in the path of a URL with a plain host stays ("http://h/@scope/p").
std::string redact_url(std::string_view url);

}  // namespace corvane

namespace corvane {

// A log text with every query string or fragment cut out: from each "?" or "#" up to the next
// white space or quote. For texts that carry a path or file name made from a URL, such as an
// archive named "app.zip?token=...".
std::string redact_query_strings(std::string_view text);

}  // namespace corvane
