// Where downloads go: the user's download directory as xdg-user-dir finds it, else ~/Downloads.
#include "config/download_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using testing::ScopedEnv;

// Feeds the parser single texts: accepted forms first, with indentation, a bare "$HOME" and a
// repeated line where the last wins, then the forms that must give nothing.
TEST(DownloadDir, TheUserDirsLine) {
  const std::filesystem::path home = "/home/u";
  struct Case {
    std::string text;
    std::optional<std::string> dir;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"  \n",
       "/home/u/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/drop\"", "/srv/drop"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/Downloads\"", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"/srv/drop\"", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/srv/drop\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto dir = download_dir_from_user_dirs(c.text, home);
    // Both sides become optional strings, so a missing directory compares equal only to an
    // expected nullopt.
    EXPECT_EQ(dir ? std::optional<std::string>(dir->native()) : std::nullopt, c.dir) << c.text;
  }
  // The same line that works with a home directory gives nothing without one.
  EXPECT_EQ(download_dir_from_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt), std::nullopt);
}

// Adds the sources from the weakest to the strongest while the weaker ones stay in place, so each
// changed result shows which source takes precedence.
TEST(DownloadDir, FileThenVariableThenHomeDownloads) {
  testing::TempDir dir;
  const std::filesystem::path config = dir.path() / "config";
  // Created because the file is written into it later; the home directory is never created, as
  // finding a path does not need it to exist.
  std::filesystem::create_directory(config);
  ScopedEnv home("HOME", (dir.path() / "home").native()), xdg_config("XDG_CONFIG_HOME", config.native());

  // Keeps a value from the surrounding environment out of the first check.
  ScopedEnv no_variable("XDG_DOWNLOAD_DIR", std::nullopt);
  EXPECT_EQ(user_download_dir(), dir.path() / "home" / "Downloads");
  {
    // Limited to this block, and refused because it is relative, so the result stays the same.
    ScopedEnv relative("XDG_DOWNLOAD_DIR", "not/absolute");
    EXPECT_EQ(user_download_dir(), dir.path() / "home" / "Downloads");
  }
  ScopedEnv variable("XDG_DOWNLOAD_DIR", "/srv/from-env");
  EXPECT_EQ(user_download_dir(), "/srv/from-env");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next call reads it.
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(user_download_dir(), dir.path() / "home" / "Fetched");
}

}  // namespace
}  // namespace corvane::desktop
