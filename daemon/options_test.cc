// The command line: what is accepted, and what is refused with which text.
#include "daemon/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon.h"
#include "orchestrator/config.h"
#include "testing/temp_dir.h"

namespace corvane::daemon {
namespace {

// Runs the parser on `args` with the program name put in front. The argument pointers refer to the
// by-value `args`, which lives until the parser returns; there is no trailing null pointer, so
// argc alone bounds the array.
std::expected<DaemonOptions, CommandLineExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "corvane-daemon");
  std::vector<const char*> argv;
  // Pointers are taken only after the insertion above, which may move the strings.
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

  // Covers the "--flag=value" form and a duration with a space in it, which arrives as one
  // argument. The interval texts are expected back exactly as written, not normalised.
  auto quick = parse({"run", "--api-port=9001", "--reconcile-interval", "250ms", "--ip-check-interval", "0s",
                      "--manifest-refresh-interval", "1m 30s"});
  ASSERT_TRUE(quick) << quick.error().text;
  EXPECT_EQ(quick->api_port, 9001);
  EXPECT_EQ(quick->reconcile_interval.value_or(""), "250ms");
  EXPECT_EQ(quick->ip_check_interval.value_or(""), "0s");
  EXPECT_EQ(quick->manifest_refresh_interval.value_or(""), "1m 30s");
  EXPECT_FALSE(quick->allowed_origins);

  // The space after the comma stays in the stored text; the parser only checks the bounds of the
  // list.
  auto page = parse({"run", "--allowed-origins", "http://127.0.0.1:4000, http://localhost:4000"});
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->allowed_origins.value_or(""), "http://127.0.0.1:4000, http://localhost:4000");
  // At the bounds exactly.
  std::string many = "http://127.0.0.1:1";
  // The string starts with one origin and the loop adds 63, which makes 64. The whole is about
  // 1,270 characters, so only the origin bound is reached here.
  for (std::size_t i = 1; i < kMaxAllowedOrigins; ++i) many += ",http://127.0.0.1:" + std::to_string(i + 1);
  EXPECT_TRUE(parse({"run", "--allowed-origins", many}));
  // With no comma this is a single origin of exactly 4096 characters, so only the length bound is
  // reached. It also shows that the text need not look like an origin at this stage.
  EXPECT_TRUE(parse({"run", "--allowed-origins", std::string(kMaxAllowedOriginsLength, 'a')}));
}

TEST(DaemonOptions, AnythingElseIsRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string says;  // part of the refusal
  };
  // The port cases sit just outside both ends of 1 to 65535. The last two go one past each origin
  // bound: 4097 characters without a comma, then 64 commas, which split into 65 empty pieces while
  // staying far below the length limit.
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
      {{"run", "--allowed-origins", std::string(kMaxAllowedOrigins, ',')},
       "Invalid allowed_origins: at most 64 origins"},
  };
  for (const Case& c : cases) {
    std::string line;
    // Brackets keep the argument borders visible in a failure, as in "[run][--api-port][0]".
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    auto refused = parse(c.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, kUsageExit);
    // Searches for a part only, since the text also holds the program name, the library's own
    // wording and the usage.
    EXPECT_NE(refused.error().text.find(c.says), std::string::npos) << refused.error().text;
    EXPECT_NE(refused.error().text.find("Usage: corvane-daemon run [--api-enabled] [--api-port N]"), std::string::npos);
  }
}

// The help's entry for `flag` (its lines up to the next option, spaces collapsed), or "" when the
// help does not list it.
std::string help_entry(const std::string& help, std::string_view flag) {
  // Stays empty until the wanted option's line is found, and so doubles as the marker for being
  // inside its entry.
  std::string entry;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    // Passes over blank lines and lines that start in the first column, such as headings.
    if (first == std::string::npos || first == 0) continue;
    const bool option_line = line[first] == '-';
    if (option_line) {
      // A further option line ends the entry once it has begun.
      if (!entry.empty()) break;
      // The names run up to the first space. If there is none, npos is passed on as the length and
      // substr takes the rest of the line.
      const std::size_t after = line.find(' ', first);
      const std::string names = line.substr(first, after == std::string::npos ? after : after - first);
      // "-h,--help" names two flags.
      if (names != flag && !names.ends_with("," + std::string(flag))) continue;
    } else if (entry.empty()) {
      continue;
    }
    std::istringstream words(line);
    // Joining the words with single spaces lets a phrase such as "greater than 0" be found even
    // where the help wraps it over two lines.
    for (std::string word; words >> word;) entry += (entry.empty() ? "" : " ") + word;
  }
  return entry;
}

TEST(DaemonOptions, TheHelpNamesEveryOptionWithWhatMatters) {
  const OrchestratorConfig defaults;
  struct Entry {
    std::string flag;
    std::string type;                // the value's name after the flag, if any
    std::vector<std::string> facts;  // what the description must tell
  };
  // The expected defaults come from the same constant and config that the parser uses, so changing
  // a default does not break this test.
  const std::vector<Entry> entries = {
      {"--api-enabled", "", {"127.0.0.1"}},
      {"--api-port", "N", {"65535", "default " + std::to_string(kDefaultApiPort)}},
      {"--reconcile-interval", "DURATION", {"greater than 0", "default " + defaults.reconcile_interval}},
      {"--ip-check-interval", "DURATION", {"0s", "off", "default " + defaults.ip_check_interval}},
      {"--manifest-refresh-interval",
       "DURATION",
       {"file", "URL", "0s", "off", "default " + defaults.manifest_refresh_interval}},
      {"--allowed-origins", "LIST", {"*", "API key"}},
      {"--help", "", {"help"}},
  };
  // Help must win in each position: alone, after "run", and after another valid option.
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"-h"}, {"run", "--help"}, {"run", "-h"}, {"run", "--api-port", "7333", "--help"}};
  for (const auto& args : asks) {
    SCOPED_TRACE(args.back() + " after " + std::to_string(args.size() - 1) + " arguments");
    auto help = parse(args);
    // Help comes back through the error side of the result, told apart from a refusal by its
    // status.
    ASSERT_FALSE(help);
    EXPECT_EQ(help.error().status, kHelpExit);
    const std::string& text = help.error().text;
    EXPECT_NE(text.find("Usage: corvane-daemon run [--api-enabled] [--api-port N]"), std::string::npos) << text;
    for (const Entry& e : entries) {
      SCOPED_TRACE(e.flag);
      const std::string entry = help_entry(text, e.flag);
      ASSERT_FALSE(entry.empty()) << text;
      std::string_view meaning(entry);
      // Drops everything up to the end of the flag. For "-h,--help Print this help and exit" the
      // flag is found at 3 and is 6 long, so 9 characters go and " Print this help and exit"
      // remains.
      meaning.remove_prefix(entry.find(e.flag) + e.flag.size());
      if (!e.type.empty()) {
        ASSERT_TRUE(meaning.starts_with(" " + e.type)) << entry;
        meaning.remove_prefix(e.type.size() + 1);
      }
      // Catches an option that is listed with its type but without a real description.
      EXPECT_GT(meaning.size(), 10u) << entry;
      for (const std::string& fact : e.facts)
        EXPECT_NE(meaning.find(fact), std::string_view::npos) << fact << " in: " << entry;
    }
  }
}

// The daemon shares the embedded mode's directories: XDG's, joined with the identifier.
TEST(DaemonConfig, UsesThePerUserDirectoriesOfTheIdentifierAndTheGivenIntervals) {
  // The variables must be set before daemon_config is called for the directories to follow them.
  // Only EXPECT checks stand between setting and unsetting, as a failing ASSERT would return early
  // and leave them set for later tests.
  testing::TempDir home;
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  DaemonOptions options;
  options.reconcile_interval = "250ms";
  const OrchestratorConfig config = daemon_config(options);
  EXPECT_EQ(config.data_dir, home / "data" / "com.corvaneapp.corvane");
  EXPECT_EQ(config.cache_dir, home / "cache" / "com.corvaneapp.corvane");
  EXPECT_EQ(config.reconcile_interval, "250ms");
  // Intervals that were not given must equal those of a default-constructed config.
  EXPECT_EQ(config.ip_check_interval, OrchestratorConfig{}.ip_check_interval);
  EXPECT_EQ(config.manifest_refresh_interval, OrchestratorConfig{}.manifest_refresh_interval);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");

  // api_enabled is still false here: the address is formed from the port whether or not the API is
  // switched on.
  options.api_port = 9001;
  EXPECT_EQ(api::format_endpoint(daemon_api_config(options).bind_address), "127.0.0.1:9001");
}

// Browsers may call the daemon's API from the web view's origin, or from the origins given.
TEST(DaemonConfig, TheApiAllowsTheGivenOriginsOrElseTheWebViewOnly) {
  DaemonOptions options;
  // Goes through both steps, from options to API config and from its origin text to a rule, so the
  // test judges the resulting decision and not the text.
  const api::OriginRule web_view = api::parse_allowed_origins(daemon_api_config(options).allowed_origins);
  EXPECT_TRUE(web_view.allows("corvane://localhost"));
  EXPECT_FALSE(web_view.allows("http://127.0.0.1:4000"));

  options.allowed_origins = "http://127.0.0.1:4000, http://localhost:4000";
  const api::OriginRule page = api::parse_allowed_origins(daemon_api_config(options).allowed_origins);
  EXPECT_TRUE(page.allows("http://127.0.0.1:4000"));
  // This origin follows ", " in the list, so the match shows that the space is not taken as part
  // of it.
  EXPECT_TRUE(page.allows("http://localhost:4000"));
  // A given list replaces the web view's origin instead of adding to it.
  EXPECT_FALSE(page.allows("corvane://localhost"));
  EXPECT_FALSE(page.allows("http://evil.example"));
}

}  // namespace
}  // namespace corvane::daemon
