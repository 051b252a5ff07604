#include "daemon/options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "util/duration.h"

namespace corvane::daemon {
namespace {

constexpr const char* kUsage =
    "Usage: corvane-daemon run [--api-enabled] [--api-port N] [--reconcile-interval DURATION]\n"
    "                          [--ip-check-interval DURATION] [--manifest-refresh-interval DURATION]\n";

// A duration text that parses; `field` names it in the refusal as the reconciler names it.
CLI::Validator duration_text(std::string field) {
  return CLI::Validator(
      [field](std::string& text) -> std::string {
        auto parsed = parse_duration_or_error(text);
        return parsed ? std::string() : fmt::format("Invalid {} '{}': {}", field, text, parsed.error());
      },
      "DURATION");
}

CLI::Validator positive_duration() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto parsed = parse_duration(text);
        return parsed && *parsed <= Duration::zero() ? "Invalid reconcile interval: must be greater than 0"
                                                     : std::string();
      },
      "");
}

struct Interval {
  const char* flag;
  const char* field;
  std::optional<std::string> DaemonOptions::*member;
};
constexpr Interval kIntervals[] = {
    {"--reconcile-interval", "reconcile_interval", &DaemonOptions::reconcile_interval},
    {"--ip-check-interval", "ip_check_interval", &DaemonOptions::ip_check_interval},
    {"--manifest-refresh-interval", "manifest_refresh_interval", &DaemonOptions::manifest_refresh_interval},
};

}  // namespace

std::expected<DaemonOptions, std::string> parse_command_line(int argc, const char* const* argv) {
  CLI::App app("corvane-daemon");
  app.set_help_flag();
  app.require_subcommand(1, 1);
  CLI::App* run = app.add_subcommand("run", "Run the orchestrator until SIGINT or SIGTERM");
  run->set_help_flag();

  DaemonOptions options;
  run->add_flag("--api-enabled", options.api_enabled);
  run->add_option("--api-port", options.api_port)->check(CLI::Range(1, 65535));
  std::string texts[std::size(kIntervals)];
  CLI::Option* given[std::size(kIntervals)];
  for (std::size_t i = 0; i < std::size(kIntervals); ++i) {
    given[i] = run->add_option(kIntervals[i].flag, texts[i])->check(duration_text(kIntervals[i].field));
  }
  given[0]->check(positive_duration());

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(fmt::format("corvane-daemon: {}\n{}", e.what(), kUsage));
  }
  for (std::size_t i = 0; i < std::size(kIntervals); ++i) {
    if (given[i]->count() > 0) options.*kIntervals[i].member = texts[i];
  }
  return options;
}

}  // namespace corvane::daemon
