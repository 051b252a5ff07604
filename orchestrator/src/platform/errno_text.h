// The text of a system error number: its symbolic name, a colon, a blank and its description,
// such as "EPERM: Operation not permitted".
#pragma once

#include <string>

namespace corvane::platform {

// An unknown number gives "errno {n}: Unknown error {n}".
std::string errno_text(int error_number);

}  // namespace corvane::platform
