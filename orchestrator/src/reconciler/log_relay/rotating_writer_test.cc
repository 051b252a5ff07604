#include "reconciler/log_relay/rotating_writer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

int write(RotatingWriter& writer, const std::string& bytes) {
  return writer.write(bytes.data(), bytes.size());
}

// The base file and every older file in the directory, by name.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  fs::path log() const { return dir_ / "svc" / "stdout.log"; }
  fs::path older(int n) const { return log().string() + "." + std::to_string(n); }
  corvane::testing::TempDir dir_;
};

// How blocks are split at the limit: the file is filled to exactly the limit, then rotated.
TEST_F(RotatingWriterTest, FillsEachFileToExactlyTheLimit) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::size_t existing;            // bytes already in stdout.log
    std::vector<std::size_t> blocks; // sizes of the written blocks, in order
    std::vector<std::size_t> files;  // expected sizes: stdout.log, then .1, .2, …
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
      RotatingWriter writer(log(), c.limit, 5);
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

TEST_F(RotatingWriterTest, AppendsToAnExistingFileAndCreatesFilesWithTheUmask) {
  write_file(log(), letters(90, 'A'));
  const mode_t previous = ::umask(027);
  {
    RotatingWriter writer(log(), 100, 5);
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
  RotatingWriter writer(log(), 1, 5);
  EXPECT_EQ(write(writer, "1234567"), 0);  // six rotations
  EXPECT_EQ(read_file(log()), "7");
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(read_file(older(n)), std::to_string(7 - n)) << n;
  EXPECT_EQ(names(log().parent_path()),
            (std::vector<std::string>{"stdout.log", "stdout.log.1", "stdout.log.2", "stdout.log.3",
                                      "stdout.log.4", "stdout.log.5"}));
}

TEST_F(RotatingWriterTest, OlderFilesFoundAtOpeningCountLikeItsOwn) {
  for (int n = 1; n <= 7; ++n) write_file(older(n), "old" + std::to_string(n));
  // Names that are not older files of stdout.log stay untouched.
  for (const char* other : {"stdout.log.05", "stdout.log.x", "stdout.log.9z", "stderr.log.1", "stdout.log."}) {
    write_file(log().parent_path() / other, "other");
  }
  RotatingWriter writer(log(), 4, 5);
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
  RotatingWriter writer(log(), 3, 5);
  EXPECT_EQ(write(writer, "abcd"), 0);
  EXPECT_EQ(read_file(older(1)), "abc");
  EXPECT_EQ(read_file(older(2)), "one");
  EXPECT_EQ(read_file(older(3)), "two");
  EXPECT_EQ(read_file(older(4)), "four");
  EXPECT_FALSE(fs::exists(older(5)));
}

TEST_F(RotatingWriterTest, RecreatesARemovedDirectoryAtTheRotation) {
  RotatingWriter writer(log(), 5, 5);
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
  RotatingWriter writer(log(), 4, 5);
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
  RotatingWriter writer(log(), 4, 5);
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
