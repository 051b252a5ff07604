// The daemon's command line:
//
//   corvane-daemon run [--api-enabled] [--api-port N] [--reconcile-interval DURATION]
//                      [--ip-check-interval DURATION] [--manifest-refresh-interval DURATION]
//
// N is 1 to 65535 (default 7333). DURATION is a duration text such as "5s" or "500ms"; an interval
// that is absent keeps the orchestrator's default. A text that does not parse is refused with
// "Invalid {field} '{text}': {parser's error}" ({field}: reconcile_interval, ip_check_interval or
// manifest_refresh_interval), and a reconcile interval of zero with "Invalid reconcile interval:
// must be greater than 0"; "0s" switches the LAN IP monitor or the refresh loop off.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvane::daemon {

inline constexpr std::uint16_t kDefaultApiPort = 7333;
// The status a bad command line ends with.
inline constexpr int kUsageExit = 2;

struct DaemonOptions {
  bool api_enabled = false;
  std::uint16_t api_port = kDefaultApiPort;
  std::optional<std::string> reconcile_interval;
  std::optional<std::string> ip_check_interval;
  std::optional<std::string> manifest_refresh_interval;
};

// The options of a well-formed command line (argv[0] is the program); anything else gives the text
// to print on standard error: what is wrong, then the usage. Pure: prints nothing.
std::expected<DaemonOptions, std::string> parse_command_line(int argc, const char* const* argv);

}  // namespace corvane::daemon
