#include "startup/console.h"

#include <iostream>

namespace corvane::desktop {

void StandardConsole::out(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::cout << line << '\n' << std::flush;
}

void StandardConsole::err(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::cerr << line << '\n' << std::flush;
}

}  // namespace corvane::desktop
