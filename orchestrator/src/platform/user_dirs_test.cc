/*
 * Checks which of HOME, the XDG variables and the password database decides each directory, with
 * ScopedEnv setting or unsetting the variables around the calls.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "testing/scoped_env.h"

namespace corvane::platform {
namespace {

using corvane::testing::ScopedEnv;

TEST(UserDirs, XdgVariablesWinAndRelativeOnesAreIgnored) {
  struct Case {
    std::optional<std::string> home, data_home, cache_home, config_home;
    std::string want_data, want_cache, want_config;
  };
  const Case cases[] = {
      {"/home/u", std::nullopt, std::nullopt, std::nullopt, "/home/u/.local/share/app", "/home/u/.cache/app",
       "/home/u/.config/app"},
      {"/home/u", "/xdg/data", "/xdg/cache", "/xdg/config", "/xdg/data/app", "/xdg/cache/app", "/xdg/config/app"},
      {"/home/u", "", "relative/cache", "relative/config", "/home/u/.local/share/app", "/home/u/.cache/app",
       "/home/u/.config/app"},
      {"relative", "/xdg/data", std::nullopt, "/xdg/config", "/xdg/data/app", "", "/xdg/config/app"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home), data("XDG_DATA_HOME", c.data_home), cache("XDG_CACHE_HOME", c.cache_home),
        config("XDG_CONFIG_HOME", c.config_home);
    EXPECT_EQ(user_data_dir("app").value_or(""), c.want_data);
    EXPECT_EQ(user_config_dir("app").value_or(""), c.want_config);
    // An empty want_cache marks the row whose HOME is relative and whose XDG_CACHE_HOME is unset:
    // the directory then depends on the account that runs the test, so there is no fixed text to
    // compare.
    if (!c.want_cache.empty()) {
      EXPECT_EQ(user_cache_dir("app").value_or(""), c.want_cache);
    }
  }
}

TEST(UserDirs, HomeFromThePasswordDatabaseWhenHomeIsUnsetOrRelative) {
  ScopedEnv unset("HOME", std::nullopt);
  const auto from_db = home_dir();
  ASSERT_TRUE(from_db.has_value());  // the test user has an entry
  EXPECT_TRUE(from_db->is_absolute());
  // The earlier ScopedEnv is still in scope, so this changes HOME a second time; a relative value
  // must lead to the same database entry as no value.
  ScopedEnv relative("HOME", "not/absolute");
  EXPECT_EQ(home_dir(), from_db);
}

}  // namespace
}  // namespace corvane::platform
