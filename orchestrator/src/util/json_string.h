// JSON text written directly, for answers too large to build as a JSON tree first.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Appends `text` as a JSON string, escaped as the JSON writer escapes it: the quote, the backslash
// and the control characters (\b \f \n \r \t by name, the others as \u00XX in lower case), every
// other byte kept as it is. For valid UTF-8 this is byte for byte what the writer gives.
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvane
