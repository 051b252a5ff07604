// Glob patterns of the command access table: window and web view labels, remote page addresses and
// scope values. "*" stands for any run of bytes (including "/" and none), "?" for one byte; every
// other byte stands for itself, compared byte by byte (case counts).
#pragma once

#include <string_view>

namespace corvane::desktop {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace corvane::desktop
