// The debug form of texts in diagnostic messages: the text in double quotes, with a backslash
// before every double quote and backslash, NUL, tab, carriage return and line feed as \0 \t \r \n,
// other control and non-printable characters as \u{hex}, and bytes that are not UTF-8 as \xNN.
// A single quote is not escaped.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

std::string debug_quote(std::string_view text);

}  // namespace corvane
