/*
 * Reports a failed system call both as an error value and in errno, around one close_range and one
 * execv whose argument pointers borrow the caller's strings.
 */
#include "platform/replace_process.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "util/errno_text.h"

namespace corvane::platform {

Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  const auto failed = [&](int e) {
    Status error = fail(CorvaneError::process("Cannot run '" + program.string() + "': " + errno_text(e)));
    // Building the message may itself change errno, so the saved value is put back last.
    errno = e;
    return error;
  };
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) return failed(errno);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return failed(errno);
}

}  // namespace corvane::platform
