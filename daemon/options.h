// The daemon's command line:
//
//   corvane-daemon run [--api-enabled] [--api-port N] [--reconcile-interval DURATION]
//                      [--ip-check-interval DURATION] [--manifest-refresh-interval DURATION]
//                      [--allowed-origins LIST]
//
// N is 1 to 65535 (default 7333). DURATION is a duration text such as "5s" or "500ms"; an interval
// that is absent keeps the orchestrator's default. A text that does not parse is refused with
// "Invalid {field} '{text}': {parser's error}" ({field}: reconcile_interval, ip_check_interval or
// manifest_refresh_interval), and a reconcile interval of zero with "Invalid reconcile interval:
// must be greater than 0"; "0s" switches the LAN IP monitor or the refresh loop off.
//
// LIST is the comma-separated origins that browsers may call the control API from, for a page
// served from elsewhere than the desktop web view, such as http://127.0.0.1:4000; absent, only the
// web view's own origin. "*" (any origin) needs an API key, which the daemon does not set: the
// daemon then refuses to start (api::check_config). It holds at most kMaxAllowedOriginsLength
// characters and kMaxAllowedOrigins origins; past either it is refused with "Invalid
// allowed_origins: at most {n} characters" or "Invalid allowed_origins: at most {n} origins".
//
// "--help" (or "-h"), before or after "run", asks for the help: the usage and what each option means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvane::daemon {

inline constexpr std::uint16_t kDefaultApiPort = 7333;
inline constexpr std::size_t kMaxAllowedOriginsLength = 4096;
inline constexpr std::size_t kMaxAllowedOrigins = 64;
// The status a bad command line ends with.
inline constexpr int kUsageExit = 2;
// The status after the help.
inline constexpr int kHelpExit = 0;

struct DaemonOptions {
  bool api_enabled = false;
  std::uint16_t api_port = kDefaultApiPort;
  std::optional<std::string> reconcile_interval;
  std::optional<std::string> ip_check_interval;
  std::optional<std::string> manifest_refresh_interval;
  std::optional<std::string> allowed_origins;
};

// How a command line that runs nothing ends.
struct CommandLineExit {
  int status;        // kHelpExit after a request for the help, else kUsageExit
  std::string text;  // the help, for standard output; or what is wrong, then the usage, for standard error
};

// The options of a well-formed command line (argv[0] is the program); a request for the help or
// anything else gives the exit. Pure: prints nothing.
std::expected<DaemonOptions, CommandLineExit> parse_command_line(int argc, const char* const* argv);

}  // namespace corvane::daemon
