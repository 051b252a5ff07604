/*
 * Checks read_tail against a plain model: each text is written to a file, its tail is read back,
 * and the lines are compared with those left when the whole text is split and all but the last n
 * are dropped. Both sides go through split_lines, so literal cases pin that function on its own.
 */
#include "reconciler/health/log_tail.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/unique_fd.h"
#include "testing/temp_dir.h"

namespace corvane::health {
namespace {

// The last `n` lines as a whole-file reading would find them.
std::vector<std::string> reference_tail(const std::string& text, std::size_t n) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) lines.emplace_back(line);
  // For five lines and n = 2 the first three go; without the size check, a larger n would step
  // back past begin().
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<long>(n));
  return lines;
}

std::vector<std::string> tail_lines(const std::filesystem::path& path, std::size_t n, std::size_t chunk) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto tail = read_tail(fd.get(), n, chunk);
  EXPECT_TRUE(tail.has_value());
  const std::string text = tail.value_or("");
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) lines.emplace_back(line);
  return lines;
}

TEST(SplitLines, LineEnds) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), V{""});
  EXPECT_EQ(split_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r"), V{"a\r"});  // a carriage return without a line feed stays
  EXPECT_EQ(split_lines("a\r\r\n"), V{"a\r"});
}

// Every chunk size, around every line boundary, gives exactly the lines a whole reading gives.
TEST(ReadTail, MatchesWholeFileReading) {
  corvane::testing::TempDir dir;
  const std::vector<std::string> files = {
      "",
      "\n",
      "\n\n\n",
      "one",
      "one\n",
      "a\nb\nc",
      "a\nb\nc\n",
      "a\r\nbb\r\n\r\nccc\r\n",
      "x\n" + std::string(300, 'y') + "\nz\n",
      std::string(500, 'q'),
  };
  for (const std::string& text : files) {
    corvane::testing::write_file(dir / "log", text);
    for (std::size_t n : {1u, 2u, 3u, 5u, 1000u}) {
      // Sizes 1 to 7 let chunk edges fall inside CRLF pairs and between line feeds, 64 makes the
      // long lines span several chunks, and 65536 exceeds every file here.
      for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 65536u}) {
        EXPECT_EQ(tail_lines(dir / "log", n, chunk), reference_tail(text, n))
            << ::testing::PrintToString(text) << " n=" << n << " chunk=" << chunk;
      }
    }
  }
}

TEST(ReadTail, DirectoryIsAReadError) {
  corvane::testing::TempDir dir;
  // Opening a directory read-only succeeds, so the error comes from read_tail.
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  auto tail = read_tail(fd.get(), 10);
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().to_string(), "I/O error: Is a directory");
}

}  // namespace
}  // namespace corvane::health
