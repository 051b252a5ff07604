// Small text helpers on ASCII bytes: white space, case, splitting. Bytes above 0x7F are left as
// they are, so UTF-8 text passes through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// `text` without the ASCII white space (space, \t, \n, \r, \f, \v) at both ends.
std::string_view trim(std::string_view text);

// `text` with A-Z turned into a-z.
std::string ascii_lower(std::string_view text);

// True when the two texts are equal but for the case of A-Z.
bool iequals_ascii(std::string_view a, std::string_view b);

// True when `text` begins with `prefix`, the case of A-Z aside.
bool istarts_with_ascii(std::string_view text, std::string_view prefix);

// `text` with every occurrence of `from` (not empty) replaced by `to`, scanning left to right; a
// replacement is never scanned again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The pieces of `text` between the separators, empty ones included: "a//b" gives "a", "", "b";
// "" gives one empty piece. The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

// `text` with its control bytes made visible, so that it stays on one line: a line feed is written
// as the two characters \n, every other byte below 0x20 and 0x7F as \xNN (two lower-case hexadecimal
// digits).
// Other bytes, the backslash and UTF-8 sequences included, are copied unchanged.
std::string escape_control_bytes(std::string_view text);

}  // namespace corvane
