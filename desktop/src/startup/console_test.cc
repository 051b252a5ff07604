#include "startup/console.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

// Standard error sent to a pipe for the life of the object; what was written is read back whole.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    read_end_ = fds[0];
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(read_end_, buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(n));
    });
  }

  // Puts standard error back and returns everything written to it meanwhile.
  std::string end() {
    std::fflush(stderr);
    ::dup2(saved_, 2);  // the pipe's last write end closes here
    ::close(saved_);
    reader_.join();
    ::close(read_end_);
    return text_;
  }

 private:
  int saved_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  std::string text_;
};

// The window layer writes its traces to standard error from its own thread while the start-up
// writes its error lines: a line must come out whole whichever writes first.
TEST(StandardConsoleTest, ALineIsNeverSplitByAnotherThreadsWriteToTheSameStream) {
  constexpr int kLines = 2000;
  const std::string line = "❌ Failed to create embedded Corvane: " + std::string(200, 'e');
  const std::string other = "corvane-trace: tray shown Corvane - embedded";
  StandardConsole console;

  CapturedStandardError captured;
  std::thread tracer([&] {
    for (int i = 0; i < kLines; ++i) write_whole_line(stderr, other);
  });
  for (int i = 0; i < kLines; ++i) console.err(line);
  tracer.join();
  const std::string text = captured.end();

  int ours = 0, theirs = 0;
  std::istringstream lines(text);
  for (std::string read; std::getline(lines, read);) {
    if (read == line) {
      ++ours;
    } else if (read == other) {
      ++theirs;
    } else {
      ADD_FAILURE() << "a line that is neither whole: " << read;
      break;
    }
  }
  EXPECT_EQ(ours, kLines);
  EXPECT_EQ(theirs, kLines);
}

}  // namespace
}  // namespace corvane::desktop
