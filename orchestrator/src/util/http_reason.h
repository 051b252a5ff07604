// Status lines of HTTP responses as error texts show them.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The standard reason phrase of a status ("Not Found"), or an empty text for a status without one.
std::string_view http_reason_phrase(long status);

// The status number, a blank and its standard reason phrase ("404 Not Found"), or the number and
// "<unknown status code>" for a status without one ("599 <unknown status code>").
std::string http_status_text(long status);

}  // namespace corvane
