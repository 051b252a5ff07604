// The command line: what is accepted, and what is refused with which text.
#include "daemon/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "testing/temp_dir.h"

namespace corvane::daemon {
namespace {

std::expected<DaemonOptions, CommandLineExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "corvane-daemon");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(DaemonOptions, TheDesktopsArgumentsAndTheIntervalsAreAccepted) {
  auto plain = parse({"run"});
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_FALSE(plain->api_enabled);
  EXPECT_EQ(plain->api_port, 7333);
  EXPECT_FALSE(plain->reconcile_interval || plain->ip_check_interval || plain->manifest_refresh_interval);

  auto desktop = parse({"run", "--api-enabled", "--api-port", "7333"});
  ASSERT_TRUE(desktop) << desktop.error().text;
  EXPECT_TRUE(desktop->api_enabled);
  EXPECT_EQ(desktop->api_port, 7333);

  auto quick = parse({"run", "--api-port=9001", "--reconcile-interval", "250ms", "--ip-check-interval", "0s",
                      "--manifest-refresh-interval", "1m 30s"});
  ASSERT_TRUE(quick) << quick.error().text;
  EXPECT_EQ(quick->api_port, 9001);
  EXPECT_EQ(quick->reconcile_interval.value_or(""), "250ms");
  EXPECT_EQ(quick->ip_check_interval.value_or(""), "0s");
  EXPECT_EQ(quick->manifest_refresh_interval.value_or(""), "1m 30s");
  EXPECT_FALSE(quick->allowed_origins);

  auto page = parse({"run", "--allowed-origins", "http://127.0.0.1:4000, http://localhost:4000"});
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->allowed_origins.value_or(""), "http://127.0.0.1:4000, http://localhost:4000");
  // At the bounds exactly.
  std::string many = "http://127.0.0.1:1";
  for (std::size_t i = 1; i < kMaxAllowedOrigins; ++i) many += ",http://127.0.0.1:" + std::to_string(i + 1);
  EXPECT_TRUE(parse({"run", "--allowed-origins", many}));
  EXPECT_TRUE(parse({"run", "--allowed-origins", std::string(kMaxAllowedOriginsLength, 'a')}));
}

TEST(DaemonOptions, AnythingElseIsRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string says;  // part of the refusal
  };
  const Case cases[] = {
      {{}, "A subcommand is required"},
      {{"start"}, "A subcommand is required"},
      {{"run", "extra"}, "extra"},
      {{"run", "run"}, "run"},
      {{"--api-enabled", "run"}, "--api-enabled"},
      {{"run", "--usage"}, "--usage"},
      {{"run", "--data-dir", "/tmp"}, "--data-dir"},
      {{"run", "--api-port"}, "--api-port"},
      {{"run", "--api-port", "0"}, "--api-port"},
      {{"run", "--api-port", "65536"}, "--api-port"},
      {{"run", "--api-port", "seventy"}, "--api-port"},
      {{"run", "--reconcile-interval", "5"}, "Invalid reconcile_interval '5': "},
      {{"run", "--reconcile-interval", "0s"}, "Invalid reconcile interval: must be greater than 0"},
      {{"run", "--ip-check-interval", "soon"}, "Invalid ip_check_interval 'soon': "},
      {{"run", "--manifest-refresh-interval", "5 parsecs"}, "Invalid manifest_refresh_interval '5 parsecs': "},
      {{"run", "--allowed-origins"}, "--allowed-origins"},
      {{"run", "--allowed-origins", std::string(kMaxAllowedOriginsLength + 1, 'a')},
       "Invalid allowed_origins: at most 4096 characters"},
      {{"run", "--allowed-origins", std::string(kMaxAllowedOrigins, ',')}, "Invalid allowed_origins: at most 64 origins"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    auto refused = parse(c.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, kUsageExit);
    EXPECT_NE(refused.error().text.find(c.says), std::string::npos) << refused.error().text;
    EXPECT_NE(refused.error().text.find("Usage: corvane-daemon run [--api-enabled] [--api-port N]"), std::string::npos);
  }
}

TEST(DaemonOptions, TheHelpSaysWhatEachOptionMeans) {
  const std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}, {"run", "--help"}, {"run", "-h"},
                                                      {"run", "--api-port", "7333", "--help"}};
  for (const auto& args : asks) {
    SCOPED_TRACE(args.back() + " after " + std::to_string(args.size() - 1) + " arguments");
    auto help = parse(args);
    ASSERT_FALSE(help);
    EXPECT_EQ(help.error().status, kHelpExit);
    const std::string& text = help.error().text;
    EXPECT_NE(text.find("Usage: corvane-daemon run [--api-enabled] [--api-port N]"), std::string::npos) << text;
    for (const char* line : {"--api-enabled               Serve the control API on 127.0.0.1",
                             "--api-port N                Port of the control API, 1 to 65535 (default 7333)",
                             "--reconcile-interval DURATION\n                              Time between two "
                             "reconcile passes, greater than 0, such as 5s or 500ms (default 5s)",
                             "--ip-check-interval DURATION\n", "switches the check off (default 5s)",
                             "--manifest-refresh-interval DURATION\n", "Time between two refreshes of a manifest read from a file or a URL",
                             "switches the refresh off (default 5m)",
                             "--allowed-origins LIST      Comma-separated origins that browsers may call the "
                             "control API from; * (any) needs an",
                             "-h,--help                   Print this help and exit"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
}

// The daemon shares the embedded mode's directories: XDG's, joined with the identifier.
TEST(DaemonConfig, UsesThePerUserDirectoriesOfTheIdentifierAndTheGivenIntervals) {
  testing::TempDir home;
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  DaemonOptions options;
  options.reconcile_interval = "250ms";
  const OrchestratorConfig config = daemon_config(options);
  EXPECT_EQ(config.data_dir, home / "data" / "com.corvaneapp.corvane");
  EXPECT_EQ(config.cache_dir, home / "cache" / "com.corvaneapp.corvane");
  EXPECT_EQ(config.reconcile_interval, "250ms");
  EXPECT_EQ(config.ip_check_interval, OrchestratorConfig{}.ip_check_interval);
  EXPECT_EQ(config.manifest_refresh_interval, OrchestratorConfig{}.manifest_refresh_interval);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");

  options.api_port = 9001;
  EXPECT_EQ(api::format_endpoint(daemon_api_config(options).bind_address), "127.0.0.1:9001");
}

// Browsers may call the daemon's API from the web view's origin, or from the origins given.
TEST(DaemonConfig, TheApiAllowsTheGivenOriginsOrElseTheWebViewOnly) {
  DaemonOptions options;
  const api::OriginRule web_view = api::parse_allowed_origins(daemon_api_config(options).allowed_origins);
  EXPECT_TRUE(web_view.allows("corvane://localhost"));
  EXPECT_FALSE(web_view.allows("http://127.0.0.1:4000"));

  options.allowed_origins = "http://127.0.0.1:4000, http://localhost:4000";
  const api::OriginRule page = api::parse_allowed_origins(daemon_api_config(options).allowed_origins);
  EXPECT_TRUE(page.allows("http://127.0.0.1:4000"));
  EXPECT_TRUE(page.allows("http://localhost:4000"));
  EXPECT_FALSE(page.allows("corvane://localhost"));
  EXPECT_FALSE(page.allows("http://evil.example"));
}

}  // namespace
}  // namespace corvane::daemon
