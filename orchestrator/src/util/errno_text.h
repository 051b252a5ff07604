// The texts of a system error number, the one place that writes them.
#pragma once

#include <string>

namespace corvane {

// Its symbolic name, a colon, a blank and its description, such as "EPERM: Operation not
// permitted"; an unknown number gives "errno {n}: Unknown error {n}". The form of process and
// socket messages.
std::string errno_text(int error_number);

// Its description alone, such as "Operation not permitted": the text of an I/O error, as
// CorvaneError::io and std::filesystem show it.
std::string errno_description(int error_number);

}  // namespace corvane
