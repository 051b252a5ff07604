// replace_process: this process becomes a new run of a program (execv), keeping its process id.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::platform {

// Marks every descriptor above 2 close-on-exec, so that no socket, lock or pipe of this run passes
// to the next one, then runs `program` with `arguments` (arguments[0] included) and the current
// environment. Returns only when that fails, with CorvaneError::Process
// "Cannot run '{program}': {errno}" (errno_text.h); descriptors keep their new close-on-exec mark.
// errno is then the failure's, as the exec (or the marking) left it. Other threads are not stopped
// first: exec ends them.
Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace corvane::platform
