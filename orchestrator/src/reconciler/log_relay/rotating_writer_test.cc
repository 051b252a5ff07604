#include "reconciler/log_relay/rotating_writer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace corvane::log_relay {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::write_file;

// `size` bytes cycling through the letters from `first`, so that the pieces of a split block can
// be told apart.
std::string letters(std::size_t size, char first = 'a') {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 26);
  return text;
}

int write(RotatingWriter& writer, const std::string& bytes) { return writer.write(bytes.data(), bytes.size()); }

// The base file and every older file in the directory, by name.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Blocks without newlines, with no slack: each file is filled to exactly the limit and the line is
// cut there, as a line longer than the slack is.
constexpr std::uint64_t kCutAtTheLimit = 0;

class RotatingWriterTest : public ::testing::Test {
 protected:
  fs::path log() const { return dir_ / "svc" / "stdout.log"; }
  fs::path older(int n) const { return log().string() + "." + std::to_string(n); }
  corvane::testing::TempDir dir_;
};

// How a line that runs past the limit and the slack is cut: the file is filled to exactly the
// limit (plus a slack of 0), then rotated.
TEST_F(RotatingWriterTest, FillsEachFileToExactlyTheLimit) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::size_t existing;             // bytes already in stdout.log
    std::vector<std::size_t> blocks;  // sizes of the written blocks, in order
    std::vector<std::size_t> files;   // expected sizes: stdout.log, then .1, .2, …
  };
  const Case cases[] = {
      {"a block crossing the 10 MiB limit", 10'485'760, 10'485'700, {200}, {140, 10'485'760}},
      {"a block that fills the file exactly", 100, 0, {100}, {100}},
      {"the byte after an exact fill", 100, 0, {100, 1}, {1, 100}},
      {"one block spanning several files", 10, 0, {35}, {5, 10, 10, 10}},
      {"many small blocks", 4, 2, {1, 1, 1, 1, 1, 1, 1}, {1, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log().parent_path());
    std::string all = letters(c.existing, 'A');
    if (c.existing > 0) write_file(log(), all);
    {
      RotatingWriter writer(log(), c.limit, 5, kCutAtTheLimit);
      ASSERT_TRUE(writer.has_file());
      EXPECT_EQ(writer.byte_count(), c.existing);
      char first = 'a';
      for (std::size_t size : c.blocks) {
        const std::string block = letters(size, first++);
        EXPECT_EQ(write(writer, block), 0);
        all += block;
      }
    }
    // The files, oldest first, hold exactly what was written, in order.
    std::string joined;
    for (std::size_t n = c.files.size() - 1; n >= 1; --n) {
      const std::string content = read_file(older(static_cast<int>(n)));
      EXPECT_EQ(content.size(), c.files[n]) << "stdout.log." << n;
      joined += content;
    }
    const std::string base = read_file(log());
    EXPECT_EQ(base.size(), c.files[0]);
    EXPECT_EQ(joined + base, all);
    EXPECT_FALSE(fs::exists(older(static_cast<int>(c.files.size()))));
  }
}

// The files, oldest first, joined.
std::string all_files(const fs::path& log, std::size_t older_count) {
  std::string joined;
  for (std::size_t n = older_count; n >= 1; --n) joined += read_file(log.string() + "." + std::to_string(n));
  return joined + read_file(log);
}

// A line that crosses the limit stays whole in its file when it ends within the slack; only a
// longer one is cut, at the limit plus the slack.
TEST_F(RotatingWriterTest, RotatesAtTheEndOfTheLineThatCrossesTheLimit) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::uint64_t slack;
    std::string existing;             // already in stdout.log
    std::vector<std::string> blocks;  // written in order
    std::vector<std::string> files;   // expected: stdout.log, then .1, .2, …
  };
  const std::string x = std::string(60, 'x');
  const Case cases[] = {
      {"the 10 MiB limit crossed by a line of 200 bytes",
       10'485'760,
       RotatingWriter::kLineSlack,
       std::string(10'485'699, 'a') + "\n",
       {letters(199) + "\n", "next\n"},
       {"next\n", std::string(10'485'699, 'a') + "\n" + letters(199) + "\n"}},
      {"a line that ends exactly at the limit", 10, 64, "", {"123456789\nnext\n"}, {"next\n", "123456789\n"}},
      {"the line's end in a later block", 10, 64, "", {"12345678", "9abc", "def\nnext"}, {"next", "123456789abcdef\n"}},
      {"several lines in one block",
       10,
       64,
       "",
       {"1234\n5678\n9abcdef\nghijklmnopq\nr\n"},
       {"r\n", "9abcdef\nghijklmnopq\n", "1234\n5678\n"}},
      {"a line longer than the slack is cut",
       10,
       64,
       "12345\n",
       {x, x + "\n"},
       {x.substr(0, 52) + "\n", "12345\n" + x + x.substr(0, 8)}},
      {"a file found full at a line's end is rotated first",
       10,
       64,
       "0123456789ab\n",
       {"c\n"},
       {"c\n", "0123456789ab\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log().parent_path());
    if (!c.existing.empty()) write_file(log(), c.existing);
    std::string all = c.existing;
    {
      RotatingWriter writer(log(), c.limit, 5, c.slack);
      for (const std::string& block : c.blocks) {
        EXPECT_EQ(write(writer, block), 0);
        all += block;
      }
    }
    EXPECT_EQ(read_file(log()), c.files[0]);
    for (std::size_t n = 1; n < c.files.size(); ++n) EXPECT_EQ(read_file(older(static_cast<int>(n))), c.files[n]) << n;
    EXPECT_FALSE(fs::exists(older(static_cast<int>(c.files.size()))));
    EXPECT_EQ(all_files(log(), c.files.size() - 1), all);
  }
}

// Lines of every length in blocks of every size, against the rule: each older file either ends
// with the newline of the line that crossed the limit, or is a cut of exactly limit + slack bytes
// with no line ending after the limit; together the files hold exactly what was written.
TEST_F(RotatingWriterTest, NoLineIsSplitThatEndsWithinTheSlack) {
  constexpr std::uint64_t kLimit = 1000;
  constexpr std::uint64_t kSlack = 200;
  std::mt19937 random(7);
  std::string all;
  while (all.size() < 40'000) {
    const std::size_t length = random() % 8 == 0 ? 150 + random() % 400 : random() % 120;
    all += letters(length) + "\n";
  }
  {
    RotatingWriter writer(log(), kLimit, 1000, kSlack);
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t n = std::min<std::size_t>(all.size() - at, 1 + random() % 700);
      ASSERT_EQ(writer.write(all.data() + at, n), 0);
      at += n;
    }
  }
  std::size_t count = 0;
  while (fs::exists(older(static_cast<int>(count + 1)))) ++count;
  ASSERT_GT(count, 20u);
  std::size_t cuts = 0;
  for (std::size_t n = 1; n <= count; ++n) {
    SCOPED_TRACE(n);
    const std::string file = read_file(older(static_cast<int>(n)));
    const std::size_t first_end_from_limit = file.find('\n', kLimit - 1);
    if (file.back() == '\n') {
      EXPECT_GE(file.size(), kLimit);
      EXPECT_EQ(first_end_from_limit, file.size() - 1);
    } else {
      ++cuts;
      EXPECT_EQ(file.size(), kLimit + kSlack);
      EXPECT_EQ(first_end_from_limit, std::string::npos);
    }
  }
  EXPECT_GT(cuts, 0u);
  EXPECT_LT(cuts, count);
  EXPECT_EQ(all_files(log(), count), all);
}

TEST_F(RotatingWriterTest, AppendsToAnExistingFileAndCreatesFilesWithTheUmask) {
  write_file(log(), letters(90, 'A'));
  const mode_t previous = ::umask(027);
  {
    RotatingWriter writer(log(), 100, 5, kCutAtTheLimit);
    EXPECT_EQ(writer.byte_count(), 90u);
    EXPECT_EQ(write(writer, letters(20)), 0);
  }
  RotatingWriter other(dir_ / "new" / "stderr.log", 100, 5);
  ::umask(previous);
  EXPECT_EQ(read_file(older(1)), letters(90, 'A') + letters(20).substr(0, 10));
  EXPECT_EQ(read_file(log()), letters(20).substr(10));
  struct stat st;
  ASSERT_EQ(::stat(log().c_str(), &st), 0);  // created at the rotation
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((dir_ / "new" / "stderr.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(fs::is_directory(dir_ / "new"));
}

TEST_F(RotatingWriterTest, KeepsTheFiveMostRecentOlderFiles) {
  RotatingWriter writer(log(), 1, 5, kCutAtTheLimit);
  EXPECT_EQ(write(writer, "1234567"), 0);  // six rotations
  EXPECT_EQ(read_file(log()), "7");
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(read_file(older(n)), std::to_string(7 - n)) << n;
  EXPECT_EQ(names(log().parent_path()), (std::vector<std::string>{"stdout.log", "stdout.log.1", "stdout.log.2",
                                                                  "stdout.log.3", "stdout.log.4", "stdout.log.5"}));
}

TEST_F(RotatingWriterTest, OlderFilesFoundAtOpeningCountLikeItsOwn) {
  for (int n = 1; n <= 7; ++n) write_file(older(n), "old" + std::to_string(n));
  // Names that are not older files of stdout.log stay untouched.
  for (const char* other : {"stdout.log.05", "stdout.log.x", "stdout.log.9z", "stderr.log.1", "stdout.log."}) {
    write_file(log().parent_path() / other, "other");
  }
  RotatingWriter writer(log(), 4, 5, kCutAtTheLimit);
  EXPECT_EQ(write(writer, "abcde"), 0);
  EXPECT_EQ(read_file(log()), "e");
  EXPECT_EQ(read_file(older(1)), "abcd");
  for (int n = 2; n <= 5; ++n) EXPECT_EQ(read_file(older(n)), "old" + std::to_string(n - 1)) << n;
  for (int n = 6; n <= 8; ++n) EXPECT_FALSE(fs::exists(older(n))) << n;
  EXPECT_EQ(names(log().parent_path()).size(), 6u + 5u);
}

TEST_F(RotatingWriterTest, AGapStopsTheShift) {
  write_file(older(1), "one");
  write_file(older(2), "two");
  write_file(older(4), "four");
  RotatingWriter writer(log(), 3, 5, kCutAtTheLimit);
  EXPECT_EQ(write(writer, "abcd"), 0);
  EXPECT_EQ(read_file(older(1)), "abc");
  EXPECT_EQ(read_file(older(2)), "one");
  EXPECT_EQ(read_file(older(3)), "two");
  EXPECT_EQ(read_file(older(4)), "four");
  EXPECT_FALSE(fs::exists(older(5)));
}

TEST_F(RotatingWriterTest, RecreatesARemovedDirectoryAtTheRotation) {
  RotatingWriter writer(log(), 5, 5, kCutAtTheLimit);
  EXPECT_EQ(write(writer, "abcde"), 0);
  fs::remove_all(log().parent_path());
  EXPECT_EQ(write(writer, "fg"), 0);
  EXPECT_EQ(read_file(log()), "fg");
  EXPECT_EQ(names(log().parent_path()), std::vector<std::string>{"stdout.log"});
}

// A writer without a file tries to open one with every block, and counts nothing while it has
// none: writing resumes with the first block after the directory (or space) is back.
TEST_F(RotatingWriterTest, WithoutAFileRetriesTheOpenWithEveryBlock) {
  write_file(log().parent_path(), "a file where the directory should be");
  RotatingWriter writer(log(), 4, 5, kCutAtTheLimit);
  EXPECT_FALSE(writer.has_file());
  EXPECT_EQ(write(writer, "abc"), ENOTDIR);  // dropped
  EXPECT_FALSE(writer.has_file());
  EXPECT_EQ(writer.byte_count(), 0u);
  fs::remove(log().parent_path());
  EXPECT_EQ(write(writer, "de"), 0);
  EXPECT_TRUE(writer.has_file());
  EXPECT_EQ(read_file(log()), "de");
  EXPECT_EQ(fs::status(log().parent_path()).permissions(), fs::perms::owner_all);
}

// A rotation that fails leaves the writer without a file; the next block opens the base file
// again, and one found full is rotated before the block is written.
TEST_F(RotatingWriterTest, FailedRotationIsRetriedWithTheNextBlock) {
  RotatingWriter writer(log(), 4, 5, kCutAtTheLimit);
  EXPECT_EQ(write(writer, "abcd"), 0);
  fs::remove_all(log().parent_path());
  write_file(log().parent_path(), "a file where the directory should be");
  EXPECT_EQ(write(writer, "ef"), ENOTDIR);
  EXPECT_FALSE(writer.has_file());
  fs::remove(log().parent_path());
  write_file(log(), "wxyz");  // the directory is back, with a full file in it
  EXPECT_EQ(write(writer, "gh"), 0);
  EXPECT_EQ(read_file(older(1)), "wxyz");
  EXPECT_EQ(read_file(log()), "gh");
}

}  // namespace
}  // namespace corvane::log_relay
