// The name and place under which a download from the page is saved.
#include "shell/download_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/temp_dir.h"
#include "util/path_name.h"

namespace corvane::desktop {
namespace {

// Each case goes through the whole cleaning. " . hidden.log " needs blanks, a dot and blanks again
// removed, and "logs/" has nothing after its slash, so it falls back to "download".
TEST(DownloadName, HostileSuggestionsBecomeOnePlainVisibleName) {
  const std::string long_stem(300, 'a');
  const std::string accented = std::string(199, 'x') + "\xc3\xa9" + "yyyy";  // "é" across the limit
  struct Case {
    std::string suggested, saved;
  };
  const Case cases[] = {
      {"api-logs-1767225600123.log", "api-logs-1767225600123.log"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\Windows\\evil.exe", "evil.exe"},
      {"logs/", "download"},
      {"..", "download"},
      {".", "download"},
      {"...", "download"},
      {"", "download"},
      {" . hidden.log ", "hidden.log"},
      {std::string("a\0b", 3) + "\n\r\x1b[31m\x7f.log", "ab[31m.log"},
      {"\x01\x02", "download"},
      {"caf\xe9.log", "caf\xef\xbf\xbd.log"},
      {"na..me.log", "na..me.log"},
      {"emoji 🚀.log", "emoji 🚀.log"},
      {long_stem + ".log", std::string(196, 'a') + ".log"},
      {long_stem + "." + std::string(40, 'e'), std::string(200, 'a')},
      {accented, std::string(199, 'x')},
  };
  // The 304-byte name keeps ".log" and 196 bytes of its stem, 200 in all. The 41-byte extension is
  // over the limit of 16, so the stem gets all 200.
  for (const Case& c : cases) {
    const std::string saved = safe_download_name(c.suggested);
    EXPECT_EQ(saved, c.saved) << "suggested " << c.suggested;
    EXPECT_TRUE(is_plain_path_component(saved)) << saved;
    EXPECT_LE(saved.size(), kMaxDownloadNameBytes);
    EXPECT_NE(saved.front(), '.');
  }
}

TEST(DownloadName, AnExistingEntryIsNeverTakenOver) {
  testing::TempDir dir;
  const auto& root = dir.path();
  EXPECT_EQ(free_download_path(root, "api.log"), root / "api.log");

  std::ofstream(root / "api.log") << "kept";
  std::filesystem::create_symlink(root / "nowhere", root / "api (1).log");  // a dangling link counts
  std::filesystem::create_directory(root / "noext");
  // "api.log" is a file and "api (1).log" a link to nothing; both count, so 2 is the first free
  // number.
  EXPECT_EQ(free_download_path(root, "api.log"), root / "api (2).log");
  // A directory counts as well, and without an extension the number goes at the end.
  EXPECT_EQ(free_download_path(root, "noext"), root / "noext (1)");

  // Takes all 999 numbered names; with "full" itself also present, the search ends without a path.
  for (int n = 1; n <= 999; ++n) std::ofstream(root / ("full (" + std::to_string(n) + ")"));
  std::ofstream(root / "full");
  EXPECT_EQ(free_download_path(root, "full"), std::nullopt);
}

}  // namespace
}  // namespace corvane::desktop
