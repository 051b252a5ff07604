// The host's LAN IP address: the first IPv4 address of the interface that carries the default
// route, else the local address that the routing table picks for a public destination.
//
// Every call asks the system afresh; nothing is cached. Calls block briefly (a /proc read, an
// interface query, a socket) and are safe from any thread. The answer is that of the calling
// thread's network namespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

class LanIpSource {
 public:
  virtual ~LanIpSource() = default;
  // Dotted-decimal IPv4 text, or nullopt when no address can be determined. Never fails otherwise.
  virtual std::optional<std::string> lan_ip() const = 0;
};

class LinuxLanIp : public LanIpSource {
 public:
  // The destination of the fallback's UDP socket (port 80). Connecting a UDP socket only chooses a
  // route and sends nothing; a documentation address never names a real host all the same.
  static constexpr std::string_view kDefaultProbeAddress = "198.51.100.1";

  explicit LinuxLanIp(std::string probe_address = std::string(kDefaultProbeAddress))
      : probe_address_(std::move(probe_address)) {}

  // 1. The default route's interface (default_route_interface of the routing table) and its first
  //    IPv4 address in the order the kernel lists them (first_ipv4_address), loopback and
  //    link-local included.
  // 2. Else a UDP socket bound to 0.0.0.0:0 and connected to the probe address on port 80: its
  //    local address. 3. Else nullopt.
  std::optional<std::string> lan_ip() const override;

 private:
  std::string probe_address_;
};

// The interface of the default route in a /proc/net/route table: among the lines whose destination
// and mask are 00000000 and whose flags have RTF_UP, the one with the lowest metric (the first on a
// tie). nullopt when there is none or the text is not such a table.
std::optional<std::string> default_route_interface(std::string_view route_table);

// The first IPv4 address of interface `name` (SIOCGIFADDR); nullopt when it has none.
std::optional<std::string> first_ipv4_address(const std::string& name);

// LinuxLanIp with the default probe address.
std::optional<std::string> get_lan_ip();

}  // namespace corvane::platform
