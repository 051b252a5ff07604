// Text of an HTTP response body, decoded by its Content-Type charset.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The "charset" parameter of a Content-Type value, lower-cased; empty when the value is not a valid
// media type ("type/subtype" with optional "; name=value" parameters) or has no such parameter.
std::string content_type_charset(std::string_view content_type);

// Decodes `body` to UTF-8. The charset is that of `content_type`, UTF-8 when it names none or one
// that is not recognised. A byte-order mark at the start (EF BB BF, FF FE, FE FF) overrides it and is
// removed. Bytes that are invalid in the charset become U+FFFD; decoding never fails.
std::string decode_text_body(std::string_view body, std::string_view content_type);

}  // namespace corvane
