// Title Case of a service key, used as the label of a service whose label is empty.
//
// The text is divided into user-perceived characters (extended grapheme clusters). Words end at "_",
// "-" and " " (which are dropped), after a lower-case character followed by an upper-case one or a
// digit, after an upper-case character followed by a digit, after a digit followed by a letter, and
// after an upper-case character followed by an upper-case one and then a lower-case one ("HTTPServer"
// -> "HTTP", "Server"). Empty words are dropped; each word gets its first character upper-cased and
// the rest lower-cased (full Unicode case mappings), and the words are joined with one space:
// "my-api" -> "My Api", "MyAPI" -> "My Api", "v2api" -> "V 2 Api", "web.app" -> "Web.app", "-" -> "".
#pragma once

#include <string>
#include <string_view>

namespace corvane {

std::string title_case(std::string_view text);

}  // namespace corvane
