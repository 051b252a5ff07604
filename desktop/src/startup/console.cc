#include "startup/console.h"

#include <cstdio>
#include <string>

namespace corvane::desktop {

void write_whole_line(std::FILE* stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  // One stdio call holds the stream's lock for the whole line, so another thread's write to the
  // same stream (the window layer's traces among them) falls before or after it, never inside.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void StandardConsole::out(std::string_view line) {
  std::lock_guard lock(mutex_);
  write_whole_line(stdout, line);
}

void StandardConsole::err(std::string_view line) {
  std::lock_guard lock(mutex_);
  write_whole_line(stderr, line);
}

}  // namespace corvane::desktop
