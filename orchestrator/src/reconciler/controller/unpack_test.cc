/*
 * Runs extract_archive end to end: build_archive writes an archive into a temporary download
 * directory, the archive is unpacked to a path beside it, and the tests read back contents, modes,
 * times, links and error flags. The unpacked tree is renamed into place without replacing
 * anything, so a test that unpacks more than once removes the download directory in between.
 * Failing cases also compare the directory listing, which shows a leftover staging directory
 * because staging happens in that same directory. The last test covers only the choice of format
 * by file name.
 */
#include "reconciler/controller/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "reconciler/controller/archive_fixtures.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::build_archive;
using testing::FixtureEntry;
using testing::TempDir;

// Uses lstat, so a link's own mode is read and not its target's. The mask 07777 keeps the
// set-user-ID, set-group-ID and sticky bits, so a test expecting 0755 fails if 04755 was applied
// unmasked.
mode_t entry_mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Paths of everything below `dir`, relative to it. Sorted because directory iteration has no fixed
// order; links are listed but not entered, which is the iterator's default.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A download directory with the archive in it, the unpacking destination and a sibling outside it.
class UnpackTest : public ::testing::Test {
 protected:
  fs::path download() const { return dir.path() / "download"; }
  fs::path dest() const { return download() / "extracted"; }
  fs::path outside() const { return dir.path() / "outside"; }
  // Only outside() is made here. download() is left to the tests, which delete and remake it
  // between cases.
  void SetUp() override { fs::create_directories(outside()); }

  // `file_name` decides how extract_archive reads the archive, `format` what build_archive writes,
  // so a test can make the two disagree. Runs with the default limits.
  std::expected<void, ExtractError> unpack(const std::string& file_name, const std::string& format,
                                           const std::vector<FixtureEntry>& entries) {
    fs::create_directories(download());
    build_archive(download() / file_name, format, entries);
    return extract_archive(download() / file_name, dest());
  }
  // After a failure: no destination, no staging directory, nothing outside.
  void expect_nothing_left(const std::string& archive_name) {
    // symlink_status does not follow links, so a dangling link at the destination would also count
    // as something left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest())));
    EXPECT_EQ(listing(download()), std::vector<std::string>{archive_name});
    EXPECT_TRUE(listing(outside()).empty());
  }
  TempDir dir;
};

// One archive for the tar rules together. The two names with ".." are skipped without failing the
// rest, and the leading "/" of "/etc/conf" is dropped. "bin/up" may point to "../lib" because a
// target is read from the link's own directory: bin, then up, then lib, still inside the tree.
TEST_F(UnpackTest, TarGzPlacesFilesLinksModesAndTimes) {
  auto r = unpack("app.tar.gz", "tar.gz",
                  {{"./bin/", "dir", "", 0750},
                   {"bin/app", "file", "#!/bin/sh\n", 04755, 8, 3, 1600000000},
                   {"/etc/conf", "file", "abs", 0600},
                   {"../evil", "file", "x"},
                   {"bin/../../evil2", "file", "x"},
                   {"lib/", "dir", "", 0555},
                   {"lib/sub/", "dir", "", 0700},
                   {"lib/sub/data", "file", "d", 0644, 8, 3, 0},
                   {"current", "symlink", "lib/sub/data"},
                   {"bin/up", "symlink", "../lib"},
                   {"hard", "hardlink", "bin/app"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(testing::read_file(dest() / "bin/app"), "#!/bin/sh\n");
  // 04755 & 0777 gives 0755: the set-user-ID bit is masked off.
  EXPECT_EQ(entry_mode(dest() / "bin/app"), 0755u);
  EXPECT_EQ(entry_mode(dest() / "bin"), 0750u);
  // 0555 | 0700 gives 0755.
  EXPECT_EQ(entry_mode(dest() / "lib"), 0755u);  // owner access added to every directory
  EXPECT_EQ(entry_mode(dest() / "lib/sub"), 0700u);
  EXPECT_EQ(testing::read_file(dest() / "etc/conf"), "abs");
  EXPECT_EQ(fs::read_symlink(dest() / "current"), "lib/sub/data");
  EXPECT_EQ(fs::read_symlink(dest() / "bin/up"), "../lib");
  // Two names for one inode: "bin/app" and "hard".
  EXPECT_EQ(fs::hard_link_count(dest() / "bin/app"), 2u);
  EXPECT_EQ(fs::last_write_time(dest() / "bin/app").time_since_epoch(),
            fs::last_write_time(dest() / "bin/app").time_since_epoch());
  struct stat st;
  ASSERT_EQ(::stat((dest() / "bin/app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  ASSERT_EQ(::stat((dest() / "lib/sub/data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1);  // a time of 0 is written as 1 s
  EXPECT_FALSE(fs::exists(download() / "evil"));
  EXPECT_FALSE(fs::exists(dir.path() / "evil2"));
  // Compares the whole download directory, so a skipped entry that landed beside the destination,
  // or a staging directory that stayed, would appear as an extra name.
  EXPECT_EQ(
      listing(download()),
      (std::vector<std::string>{"app.tar.gz", "extracted", "extracted/bin", "extracted/bin/app", "extracted/bin/up",
                                "extracted/current", "extracted/etc", "extracted/etc/conf", "extracted/hard",
                                "extracted/lib", "extracted/lib/sub", "extracted/lib/sub/data"}));
}

// An archive without entries still gives an empty destination, since the staging directory is
// renamed even when nothing was placed in it. The zip takes a path of its own: is_empty_zip
// recognises the bare end record before a reader is opened.
TEST_F(UnpackTest, PlainTarAndEmptyArchivesUnpack) {
  ASSERT_TRUE(unpack("a.tar", "tar", {{"x", "file", "plain"}}));
  EXPECT_EQ(testing::read_file(dest() / "x"), "plain");
  fs::remove_all(download());
  ASSERT_TRUE(unpack("e.tgz", "tar.gz", {}));
  EXPECT_TRUE(listing(dest()).empty());
  fs::remove_all(download());
  auto empty_zip = unpack("e.zip", "zip", {});
  ASSERT_TRUE(empty_zip) << empty_zip.error().message;
  EXPECT_TRUE(listing(dest()).empty());
}

// The fifth value of an entry varies with the compression method its name gives, such as 0 for
// "stored" and 95 for "xz". The four copies of `big` make 400000 bytes, far below the default
// ratio_floor of 64 MiB, so their high compression does not trip the ratio limit.
TEST_F(UnpackTest, ZipReadsEveryMethodAndAppliesMaskedModes) {
  const std::string big(100000, 'q');
  auto r = unpack("app.zip", "zip",
                  {{"stored", "file", "s", 0644, 0},
                   {"deflate", "file", big, 0644, 8},
                   {"bin/", "dir", "", 0700},
                   {"bin/tool", "file", "b", 04755, 12},
                   {"lzma", "file", big, 0600, 14},
                   {"zstd", "file", big, 0640, 93},
                   {"xz", "file", big, 0755, 95},
                   {"dos.txt", "file", "d", 0644, 8, 0},
                   {"dos-ro.txt", "file", "r", 0444, 8, 0},
                   {"a/./b/../c", "file", "folded"},
                   {"link", "symlink", "bin/tool"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(testing::read_file(dest() / "stored"), "s");
  for (const char* name : {"deflate", "lzma", "zstd", "xz"}) EXPECT_EQ(testing::read_file(dest() / name), big) << name;
  EXPECT_EQ(testing::read_file(dest() / "bin/tool"), "b");
  EXPECT_EQ(entry_mode(dest() / "bin/tool"), 0755u);  // set-user-ID dropped
  EXPECT_EQ(entry_mode(dest() / "xz"), 0755u);
  EXPECT_EQ(entry_mode(dest() / "zstd"), 0640u);
  // The fixture was given 0644, but ZipPlacer applies the permission bits libarchive reports for
  // the entry, and those differ for this one.
  EXPECT_EQ(entry_mode(dest() / "dos.txt"), 0664u);
  EXPECT_EQ(entry_mode(dest() / "dos-ro.txt"), 0444u);
  // "b/.." folds away, leaving a/c. Zip names may hold ".." as long as they stay below the top,
  // whereas a tar entry with such a component is skipped.
  EXPECT_EQ(testing::read_file(dest() / "a/c"), "folded");
  EXPECT_EQ(fs::read_symlink(dest() / "link"), "bin/tool");
}

// One archive that must be refused. The message is matched by its start, because some texts go on
// with a target or with the library's own words.
struct BadCase {
  std::string label;
  std::string file_name;
  std::string format;
  std::vector<FixtureEntry> entries;
  std::string expected_prefix;
};

TEST_F(UnpackTest, BadArchivesFailAndLeaveNothing) {
  const std::string out = outside().string();
  // Links are refused at two moments. A target that leaves the tree as text fails when the link is
  // placed, before any later entry. In the chained case "a/.." looks harmless as text, but "a" is
  // the top itself, so ".." climbs above it; only check_links, after the last entry, finds that
  // and says "leads outside". Writing through a link fails even when it points inside the tree.
  // The absolute hard link loses its leading "/" and is then looked up below the top, where no
  // such file exists.
  const BadCase cases[] = {
      {"tar symlink escape",
       "a.tar.gz",
       "tar.gz",
       {{"link", "symlink", "/tmp"}, {"link/x", "file", "x"}},
       "Failed to extract tar.gz: symbolic link 'link' points outside the destination: /tmp"},
      {"tar relative escape",
       "a.tar",
       "tar",
       {{"d/link", "symlink", "../../outside"}},
       "Failed to extract tar: symbolic link 'd/link' points outside the destination"},
      {"tar chained escape",
       "a.tar",
       "tar",
       {{"a", "symlink", "."}, {"x", "symlink", "a/.."}},
       "Failed to extract tar: symbolic link 'x' leads outside the destination"},
      {"tar write through inner link",
       "a.tar",
       "tar",
       {{"real/", "dir"}, {"link", "symlink", "real"}, {"link/x", "file", "x"}},
       "Failed to extract tar: cannot write 'link/x' through the symbolic link 'link'"},
      {"tar hard link escape",
       "a.tar",
       "tar",
       {{"h", "hardlink", "../outside/f"}},
       "Failed to extract tar: hard link 'h' points outside the destination"},
      {"tar hard link absolute",
       "a.tar",
       "tar",
       {{"h", "hardlink", out + "/f"}},
       "Failed to extract tar: hard link 'h' names no regular file inside the destination"},
      {"zip slip",
       "a.zip",
       "zip",
       {{"ok", "file", "1"}, {"../x", "file", "x"}},
       "Failed to extract zip: entry name '../x' leaves the destination"},
      {"zip absolute",
       "a.zip",
       "zip",
       {{out + "/x", "file", "x"}},
       "Failed to extract zip: entry name '" + out + "/x' is absolute"},
      {"zip symlink escape",
       "a.zip",
       "zip",
       {{"lib", "symlink", out}, {"lib/x", "file", "x"}},
       "Failed to extract zip: symbolic link 'lib' points outside the destination"},
      {"zip write through link",
       "a.zip",
       "zip",
       {{"d/", "dir"}, {"lib", "symlink", "d"}, {"lib/x", "file", "x"}},
       "Failed to extract zip: cannot write 'lib/x' through the symbolic link 'lib'"},
      {"zip deflate64",
       "a.zip",
       "zip",
       {{"f", "file", "data", 0644, 9}},
       "Failed to extract zip: entry 'f' uses Deflate64 compression, which is not supported"},
      {"unsupported upper case", "app.TAR.GZ", "tar.gz", {{"x", "file"}}, "Unsupported archive format: app.TAR.GZ"},
      {"unsupported bz2", "app.tar.bz2", "tar", {{"x", "file"}}, "Unsupported archive format: app.tar.bz2"},
      {"query in name", "app.zip?x=1", "zip", {{"x", "file"}}, "Unsupported archive format: app.zip?x=1"},
      {"zip posing as tar.gz", "a.tar.gz", "zip", {{"x", "file"}}, "Failed to extract tar.gz: "},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = unpack(c.file_name, c.format, c.entries);
    // ASSERT leaves the whole test here, so r.error() is not read from a result that holds no
    // error; the remaining cases are then not run.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.expected_prefix)) << r.error().message;
    expect_nothing_left(c.file_name);
    // Archive names differ between cases, so an archive kept from the last one would break the
    // next exact listing.
    fs::remove_all(download());
  }
}

TEST_F(UnpackTest, TruncatedAndMissingArchivesFail) {
  const std::string big(200000, 'x');
  std::string noise;
  // The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int; a much longer text
  // would need a wider type.
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>((i * 7919) % 251);
  struct Case {
    std::string file_name, format, prefix;
  } cases[] = {{"a.tar.gz", "tar.gz", "Failed to extract tar.gz: "},
               {"a.tar", "tar", "Failed to extract tar: "},
               {"a.zip", "zip", "Failed to open zip: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    fs::create_directories(download());
    const fs::path archive = download() / c.file_name;
    build_archive(archive, c.format, {{"one", "file", noise}, {"two", "file", big}});
    // The zip loses the central directory at its end, so the first header already fails and the
    // text says "open", not "extract". The plain tar holds about 400000 bytes, so the cut falls
    // inside the data of "one", when that file is already partly written to staging.
    fs::resize_file(archive, fs::file_size(archive) / 3);
    auto r = extract_archive(archive, dest());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    expect_nothing_left(c.file_name);
    fs::remove_all(download());
  }
  // The loop has removed download(), but extract_archive creates the destination's parent before
  // it opens the archive, so the error names the archive and not a missing directory.
  auto r = extract_archive(download() / "none.tar.gz", dest());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to open archive: No such file or directory");
}

// Only a reader's complaint about the bytes marks the archive as damaged (worth fetching again);
// an archive refused for what it holds, or for a missing feature, is not.
TEST_F(UnpackTest, SaysWhetherTheArchiveIsDamaged) {
  // `truncate` cuts the archive to half its length; `corrupt` is the flag expected in the error.
  // Deflate64 stays false because the reader's text holds "nsupported", and the unsupported name
  // because it is refused before any reading.
  struct Case {
    std::string label, file_name, format;
    std::vector<FixtureEntry> entries;
    bool truncate;
    bool corrupt;
  } cases[] = {
      {"truncated tar.gz", "a.tar.gz", "tar.gz", {{"x", "file", std::string(100000, 'x') + "end"}}, true, true},
      {"truncated zip", "a.zip", "zip", {{"x", "file", "data"}}, true, true},
      {"zip posing as tar.gz", "a.tar.gz", "zip", {{"x", "file"}}, false, true},
      {"zip slip", "a.zip", "zip", {{"../x", "file", "x"}}, false, false},
      {"tar link escape", "a.tar", "tar", {{"l", "symlink", "/tmp"}, {"l/x", "file", "x"}}, false, false},
      {"zip deflate64", "a.zip", "zip", {{"f", "file", "data", 0644, 9}}, false, false},
      {"unsupported name", "a.tar.xz", "tar", {{"x", "file"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::create_directories(download());
    const fs::path archive = download() / c.file_name;
    build_archive(archive, c.format, c.entries);
    if (c.truncate) fs::resize_file(archive, fs::file_size(archive) / 2);
    auto r = extract_archive(archive, dest());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().corrupt, c.corrupt) << r.error().message;
    // None of these archives meets a limit or a full disk, so damage must not set the other flag
    // as well.
    EXPECT_FALSE(r.error().space_or_size) << r.error().message;
    fs::remove_all(download());
  }
}

// A small archive that unpacks to far more than it weighs fails, as does one past the total, and
// leaves nothing behind; the bytes are counted before they are written.
TEST_F(UnpackTest, UnpackedSizeAndRatioAreBounded) {
  const std::string zeros(3 << 20, '\0');
  std::string noise;
  // The i / 13 term shifts the pattern every 13 bytes, so it does not simply repeat every 251.
  for (std::uint64_t i = 0; i < (1 << 20); ++i) noise += static_cast<char>((i * 7919 + i / 13) % 251);
  struct Case {
    std::string label, file_name, format;
    std::vector<FixtureEntry> entries;
    UnpackLimits limits;
    // The limits in the cases below are max_bytes, max_ratio and ratio_floor, in that order. A
    // floor of 0 applies the ratio from the first byte; with 4 MiB the 3 MiB file never reaches
    // the check. In the "total" case the second file takes the count past 1048586 bytes, which
    // size_text writes as "1.0 MiB" because 10 bytes remain over a whole MiB. A total equal to
    // max_bytes passes, since only a larger one fails.
    std::string error;  // "" for success
  } cases[] = {
      {"zip bomb",
       "b.zip",
       "zip",
       {{"a", "file", zeros}},
       {1ull << 30, 100, 0},
       "Failed to extract zip: archive unpacks to more than 100 times its size of "},
      {"tar.gz bomb over several files",
       "b.tar.gz",
       "tar.gz",
       {{"a", "file", zeros}, {"b", "file", zeros}},
       {1ull << 30, 100, 0},
       "Failed to extract tar.gz: archive unpacks to more than 100 times its size of "},
      {"ratio below the floor", "b.zip", "zip", {{"a", "file", zeros}}, {1ull << 30, 100, 4 << 20}, ""},
      {"total",
       "t.tar",
       "tar",
       {{"a", "file", noise}, {"b", "file", noise}},
       {(1 << 20) + 10, 100, 0},
       "Failed to extract tar: archive unpacks to more than 1.0 MiB"},
      {"total exactly reached", "t.tar", "tar", {{"a", "file", noise}}, {1 << 20, 100, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::create_directories(download());
    build_archive(download() / c.file_name, c.format, c.entries);
    auto r = extract_archive(download() / c.file_name, dest(), c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
      EXPECT_FALSE(r.error().corrupt);
      // Past the limits: the download waits out its backoff before the same bytes are unpacked again.
      EXPECT_TRUE(r.error().space_or_size);
      expect_nothing_left(c.file_name);
    }
    fs::remove_all(download());
  }
  EXPECT_EQ(size_text(8ull << 30), "8 GiB");
  EXPECT_EQ(size_text(64ull << 20), "64 MiB");
  // 1536 / 1024 is 1, so the unit stays KiB, and the remainder of 512 brings in the decimal.
  EXPECT_EQ(size_text(1536), "1.5 KiB");
  EXPECT_EQ(size_text(100), "100 bytes");
}

// A directory stored with no permissions still lets its owner in, so the tree can be removed.
TEST_F(UnpackTest, DirectoriesKeepOwnerAccess) {
  // "locked/f" can be written although its directory is stored with mode 0, because tar
  // directories get their modes only after all other entries. The result is 0 | 0700 = 0700.
  auto r =
      unpack("d.tar", "tar", {{"locked/", "dir", "", 0}, {"locked/f", "file", "x", 0644}, {"ro/", "dir", "", 0555}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(entry_mode(dest() / "locked"), 0700u);
  EXPECT_EQ(entry_mode(dest() / "ro"), 0755u);
  EXPECT_EQ(testing::read_file(dest() / "locked/f"), "x");
  remove_tree(dest());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest())));
}

// The bytes C3 A9 are U+00E9 in UTF-8. Where libarchive gives the name as wide text, append_utf8
// rebuilds them: 0xC0 | (0xE9 >> 6) is C3 and 0x80 | (0xE9 & 0x3F) is A9. In these literals a hex
// escape swallows every hex digit after it, so a name with a letter from a to f right after the
// escape has to be split into two literals.
TEST_F(UnpackTest, NonAsciiNamesKeepTheirBytes) {
  auto zip = unpack("u.zip", "zip", {{"caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", "file", "z"}});
  ASSERT_TRUE(zip) << zip.error().message;
  EXPECT_EQ(testing::read_file(dest() / "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt"), "z");
  fs::remove_all(download());
  auto tar = unpack("u.tar.gz", "tar.gz", {{"caf\xC3\xA9.txt", "file", "t"}});
  ASSERT_TRUE(tar) << tar.error().message;
  EXPECT_EQ(testing::read_file(dest() / "caf\xC3\xA9.txt"), "t");
}

TEST(ArchiveFormatTest, ChoosesByCaseSensitiveEnding) {
  EXPECT_EQ(archive_format_for("app.tar.gz"), ArchiveFormat::TarGz);
  EXPECT_EQ(archive_format_for("app.tgz"), ArchiveFormat::TarGz);
  EXPECT_EQ(archive_format_for("app.tar"), ArchiveFormat::Tar);
  EXPECT_EQ(archive_format_for("app.zip"), ArchiveFormat::Zip);
  // Near misses: upper case, gzip without tar, another compression, and "zip" without its dot.
  for (const char* name : {"app.ZIP", "app.gz", "app.tar.xz", "a.z", "", "zip"}) {
    EXPECT_EQ(archive_format_for(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace corvane
