/*
 * Turns the daemon's arguments into a DaemonOptions, or into the status and text to exit with. A
 * CLI11 app with the single subcommand "run" holds the options, and their validators run inside
 * app.parse, refusing a value by returning a message. The flag and the port are parsed straight
 * into the result, while the intervals and the origin list go to local strings first and are
 * copied only when given. What CLI11 throws for help or a parse error becomes a return value here.
 */
#include "daemon/options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "orchestrator/config.h"
#include "util/duration.h"
#include "util/text.h"

namespace corvane::daemon {
namespace {

// Shown in the help and after a parse error, so a new option has to be added here by hand as well
// as registered below.
constexpr const char* kUsage =
    "Usage: corvane-daemon run [--api-enabled] [--api-port N] [--reconcile-interval DURATION]\n"
    "                          [--ip-check-interval DURATION] [--manifest-refresh-interval DURATION]\n"
    "                          [--allowed-origins LIST]\n";

// The help: the description of "run", the usage above, then each option with its description.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
};

// A duration text that parses; `field` names it in the refusal as the reconciler names it.
CLI::Validator duration_text(std::string field) {
  // An empty result accepts the value. The validator outlives this call, so it holds its own copy
  // of `field`; its empty description keeps extra text from following DURATION in the help.
  return CLI::Validator(
      [field](std::string& text) -> std::string {
        auto parsed = parse_duration_or_error(text);
        return parsed ? std::string() : fmt::format("Invalid {} '{}': {}", field, text, parsed.error());
      },
      "");
}

CLI::Validator positive_duration() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // A text that does not parse passes here, because duration_text has its own message for
        // it; "0s" parses to zero and is refused.
        auto parsed = parse_duration(text);
        return parsed && *parsed <= Duration::zero() ? "Invalid reconcile interval: must be greater than 0"
                                                     : std::string();
      },
      "");
}

// The allowed-origins list within its bounds.
CLI::Validator bounded_origin_list() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.size() > kMaxAllowedOriginsLength) {
          return fmt::format("Invalid allowed_origins: at most {} characters", kMaxAllowedOriginsLength);
        }
        // Empty pieces count too: 64 commas make 65 pieces and are refused.
        if (split(text, ',').size() > kMaxAllowedOrigins) {
          return fmt::format("Invalid allowed_origins: at most {} origins", kMaxAllowedOrigins);
        }
        return std::string();
      },
      "");
}

// One row per interval option; the member pointers let the same loops register it, show its
// default and store its text.
struct Interval {
  const char* flag;
  const char* field;
  std::optional<std::string> DaemonOptions::*member;
  std::string OrchestratorConfig::*fallback;
  const char* meaning;  // the help's description, before the default
};
constexpr Interval kIntervals[] = {
    {"--reconcile-interval", "reconcile_interval", &DaemonOptions::reconcile_interval,
     &OrchestratorConfig::reconcile_interval, "Time between two reconcile passes, greater than 0, such as 5s or 500ms"},
    {"--ip-check-interval", "ip_check_interval", &DaemonOptions::ip_check_interval,
     &OrchestratorConfig::ip_check_interval,
     "Time between two checks of the LAN IP address; 0s switches the check off"},
    {"--manifest-refresh-interval", "manifest_refresh_interval", &DaemonOptions::manifest_refresh_interval,
     &OrchestratorConfig::manifest_refresh_interval,
     "Time between two refreshes of a manifest read from a file or a URL; 0s switches the refresh off"},
};

constexpr const char* kHelpFlags = "-h,--help";
constexpr const char* kHelpMeaning = "Print this help and exit";

}  // namespace

std::expected<DaemonOptions, CommandLineExit> parse_command_line(int argc, const char* const* argv) {
  CLI::App app("corvane-daemon");
  app.set_help_flag(kHelpFlags, kHelpMeaning);
  app.require_subcommand(1, 1);
  CLI::App* run = app.add_subcommand("run", "Run the orchestrator until SIGINT or SIGTERM");
  run->set_help_flag(kHelpFlags, kHelpMeaning);
  run->formatter(std::make_shared<HelpFormatter>());

  DaemonOptions options;
  run->add_flag("--api-enabled", options.api_enabled, "Serve the control API on 127.0.0.1");
  run->add_option("--api-port", options.api_port,
                  fmt::format("Port of the control API, 1 to 65535 (default {})", kDefaultApiPort))
      ->type_name("N")
      ->check(CLI::Range(1, 65535).description(""));
  const OrchestratorConfig defaults;
  // CLI11 fills these through references during the parse, so they must live until it returns;
  // index i matches kIntervals[i].
  std::string texts[std::size(kIntervals)];
  CLI::Option* given[std::size(kIntervals)];
  for (std::size_t i = 0; i < std::size(kIntervals); ++i) {
    const Interval& interval = kIntervals[i];
    given[i] = run->add_option(interval.flag, texts[i],
                               fmt::format("{} (default {})", interval.meaning, defaults.*interval.fallback))
                   ->type_name("DURATION")
                   ->check(duration_text(interval.field));
  }
  // Row 0 has to stay the reconcile interval, since this extra check is attached by position; the
  // other two accept "0s".
  given[0]->check(positive_duration());
  std::string origins;
  CLI::Option* origins_given =
      run->add_option("--allowed-origins", origins,
                      "Comma-separated origins that browsers may call the control API from; * (any) needs an "
                      "API key (default: the desktop web view's own)")
          ->type_name("LIST")
          ->check(bounded_origin_list());

  // CallForHelp derives from ParseError, so its handler must come first, or a request for help
  // would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Before "run" or after it, the help is the one of "run": the daemon has no other command.
    return std::unexpected(CommandLineExit{kHelpExit, run->help()});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(CommandLineExit{kUsageExit, fmt::format("corvane-daemon: {}\n{}", e.what(), kUsage)});
  }
  // An option that was not given leaves its text empty; testing count() keeps the member nullopt
  // instead of an empty duration.
  for (std::size_t i = 0; i < std::size(kIntervals); ++i) {
    if (given[i]->count() > 0) options.*kIntervals[i].member = texts[i];
  }
  if (origins_given->count() > 0) options.allowed_origins = origins;
  return options;
}

}  // namespace corvane::daemon
