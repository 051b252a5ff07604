// Console: the shell's progress lines (standard output) and error lines (standard error).
//
// Each call writes one whole line and a line feed, and flushes, so that lines from several threads
// never interleave within a line and a reader of a pipe sees each line as it is written.
// Thread-safe.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace corvane::desktop {

// Writes `line` and a line feed to `stream` in one stdio call and flushes it: a line that another
// thread writes to the same stream the same way never lands inside this one.
void write_whole_line(std::FILE* stream, std::string_view line);

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

// The process's standard output and standard error.
class StandardConsole : public Console {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;

 private:
  std::mutex mutex_;
};

}  // namespace corvane::desktop
