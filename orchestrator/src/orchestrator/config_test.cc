/*
 * Checks the default settings, the choice of per-user directories, duration parsing and the copy
 * into the reconciler's settings, and then that a TransientSecret is masked in logs. The directory
 * tests steer the lookup through environment variables, which belong to the whole process: one
 * test unsets them at its end, the other changes them inside a death-test child.
 */
#include "orchestrator/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "orchestrator/transient_secret.h"
#include "util/log.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(OrchestratorConfig, DefaultsAndThePerUserDirectories) {
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  ::setenv("XDG_CACHE_HOME", "/xdg/cache", 1);
  const auto c = OrchestratorConfig::defaults();
  EXPECT_EQ(c.reconcile_interval, "5s");
  EXPECT_EQ(c.manifest_refresh_interval, "5m");
  EXPECT_EQ(c.ip_check_interval, "5s");
  EXPECT_EQ(c.forced_shutdown_timeout, "30s");
  EXPECT_EQ(c.max_parallel_downloads, 3u);
  EXPECT_EQ(c.data_dir, "/xdg/data/corvane");
  EXPECT_EQ(c.cache_dir, "/xdg/cache/corvane");
  EXPECT_EQ(default_data_dir(), "/xdg/data/corvane");
  const auto shell = OrchestratorConfig::for_identifier(kAppIdentifier);
  EXPECT_EQ(shell.data_dir, "/xdg/data/com.corvaneapp.corvane");
  EXPECT_EQ(shell.cache_dir, "/xdg/cache/com.corvaneapp.corvane");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
}

TEST(OrchestratorConfigDeathTest, WithoutAHomeTheDirectoriesAreRelative) {
  // A user without a password entry and without HOME has no per-user directories.
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CACHE_HOME");
        if (::getuid() == 0 && ::setuid(54321) != 0) ::_exit(2);
        const bool ok = default_data_dir() == "./data" && default_cache_dir() == "./cache";
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(::getuid() == 0 ? 0 : 1), "");
}

TEST(OrchestratorConfig, IntervalGettersParseWithoutFallback) {
  OrchestratorConfig c;
  EXPECT_EQ(c.manifest_refresh_interval_duration(), 300s);
  EXPECT_EQ(c.ip_check_interval_duration(), 5s);
  // Zero is a valid duration, so it comes back as a value and not as an error.
  c.manifest_refresh_interval = "0s";
  EXPECT_EQ(c.manifest_refresh_interval_duration(), 0s);
  c.ip_check_interval = "soon";
  ASSERT_FALSE(c.ip_check_interval_duration().has_value());
  EXPECT_EQ(c.ip_check_interval_duration().error(), duration_parse_error("soon"));
}

TEST(OrchestratorConfig, ReconcilerSettingsAreCopiedFieldByField) {
  // The values differ from the defaults and from one another, so a field left out or swapped shows
  // in the text.
  OrchestratorConfig c;
  c.data_dir = "/d";
  c.cache_dir = "/c";
  c.reconcile_interval = "7s";
  c.forced_shutdown_timeout = "9s";
  c.max_parallel_downloads = 5;
  EXPECT_EQ(c.reconciler_config().debug_string(),
            "ReconcilerConfig { reconcile_interval: \"7s\", data_dir: \"/d\", cache_dir: \"/c\", "
            "max_parallel_downloads: 5, forced_shutdown_timeout: \"9s\" }");
}

// 8-4-4-4-12 lower-case hex digits, version 4, RFC variant.
bool is_uuid4(std::string_view t) {
  // Also keeps the fixed indexes 14 and 19 read at the end within the text.
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both ways: for a dash outside the four positions and for another character at one of
    // them.
    if (dash != (t[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(t[i]) == std::string_view::npos) return false;
  }
  // Index 14 opens the third group and holds the version digit; index 19 opens the fourth, where
  // the variant's leading bits 10 leave only 8, 9, a or b.
  return t[14] == '4' && std::string_view("89ab").find(t[19]) != std::string_view::npos;
}

TEST(TransientSecret, RandomUuidShownAsStarsInLogsAndFormatting) {
  log::CaptureSink capture;
  std::string text;
  {
    // Both secrets end with this inner scope, before the second log line is written.
    TransientSecret a, b;
    EXPECT_TRUE(is_uuid4(a.value())) << a.value();
    EXPECT_NE(a.value(), b.value());
    // A plain copy that outlives the secret, so the same characters can be logged while it exists
    // and after it has gone.
    text = a.value();
    EXPECT_EQ(fmt::format("{}", a), "***");
    log::info("corvane::test", "secret is {}", text);
  }
  log::info("corvane::test", "after: {}", text);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "secret is ***");
  EXPECT_EQ(events[1].message, "after: " + text);  // the secret is gone with its orchestrator
}

}  // namespace
}  // namespace corvane
