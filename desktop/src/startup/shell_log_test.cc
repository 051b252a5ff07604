/*
 * Checks the logged console against real files in a temporary directory: lines reach the wrapped
 * console unchanged, while a stamped copy, one line per message, goes to a private file that
 * rotates by size. The first test runs three consoles in turn over the same file, so each stage
 * starts from what the earlier one left on disk. The second checks the log's path in dialog text.
 */
#include "startup/shell_log.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "startup/startup_fakes.h"
#include "testing/temp_dir.h"
#include "util/text.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The mask drops the file type and keeps the permission bits, so a regular file of mode 0600
// compares equal to 0600. If stat fails, the zeroed struct gives 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  const std::string text = corvane::testing::read_file(file);
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

TEST(ShellLogTest, TheConsoleLinesAreKeptInAPrivateRotatedFile) {
  corvane::testing::TempDir dir;
  const auto file = dir / "data" / "logs" / "corvane.log";
  testing::Transcript t;
  testing::FakeConsole console(t);
  // Under this mask a plain create gives 0666 & ~022 = 0644, so the 0600 and 0700 below must come
  // from the logger itself.
  const mode_t old_mask = ::umask(022);
  {
    LoggedConsole logged(console, file, {.file_bytes = 200, .older_files = 2});
    logged.out("🚀 Detecting Corvane service mode...");
    logged.err("API server error: bind: Address already in use\nforged line");
  }
  EXPECT_THAT(t.lines(), ElementsAre("out 🚀 Detecting Corvane service mode...",
                                     "err API server error: bind: Address already in use\nforged line"));
  // The console got a real line break; the file must hold a backslash and an n instead, so one
  // message cannot pass for two entries.
  EXPECT_THAT(
      lines_of(file),
      ElementsAre(MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z out 🚀 Detecting Corvane service mode\\.\\.\\."),
                  MatchesRegex(".*Z err API server error: bind: Address already in use\\\\nforged line")));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);

  // A second run appends; past 200 bytes the file rotates, and two older files are kept, each 0600.
  {
    LoggedConsole logged(console, file, {.file_bytes = 200, .older_files = 2});
    // Each line is at least 52 bytes plus its stamp, over 1040 in all, while three files of at
    // most 305 hold 915: the oldest lines must be dropped.
    for (int i = 0; i < 20; ++i) logged.out("line " + std::to_string(i) + std::string(40, '.'));
  }
  ::umask(old_mask);
  // Each file ends with the whole line that crossed its limit: no line is split between two files.
  const std::string line_end = std::string(40, '.') + "\n";
  for (const auto& kept : {dir / "data/logs/corvane.log.1", dir / "data/logs/corvane.log.2"}) {
    EXPECT_EQ(mode_of(kept), 0600u) << kept;
    const std::string text = corvane::testing::read_file(kept);
    EXPECT_GE(text.size(), 200u) << kept;
    // The bound is 200 + 41 + 64 = 305: the limit plus one crossing line, with 64 bytes allowed
    // for its stamp and prefix.
    EXPECT_LT(text.size(), 200u + line_end.size() + 64) << kept;
    EXPECT_TRUE(text.ends_with(line_end)) << text;
  }
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_LE(std::filesystem::file_size(file), 200u + line_end.size() + 64);
  EXPECT_FALSE(std::filesystem::exists(dir / "data/logs/corvane.log.3"));
  EXPECT_TRUE(corvane::testing::read_file(file).ends_with(" out line 19" + line_end));

  // An existing file that others could read is narrowed.
  ::chmod(file.c_str(), 0644);
  // Construction alone must narrow the mode, since nothing is logged before the check.
  LoggedConsole again(console, file);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(ShellLogTest, DialogsSayWhereTheLogIs) {
  corvane::testing::TempDir dir;
  testing::Transcript t;
  testing::FakeConsole console(t);
  LoggedConsole logged(console, dir / "corvane.log");
  EXPECT_EQ(with_log_location("Please check the logs for more details."),
            "Please check the logs for more details.\n\nLog file: " + (dir / "corvane.log").native());
}

}  // namespace
}  // namespace corvane::desktop
