#include "startup/restart.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "startup/graceful_shutdown.h"
#include "util/errno_text.h"

namespace corvane::desktop {

void restart_now(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::execv(program.c_str(), pointers.data());
  std::cerr << "❌ Failed to restart " << program.native() << ": " << errno_description(errno) << std::endl;
  exit_now(1);
}

}  // namespace corvane::desktop
