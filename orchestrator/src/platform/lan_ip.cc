/*
 * Finds the machine's own IPv4 address in two stages. The routing table text is parsed for the
 * default route's interface, which is then asked for its first address. When either step gives
 * nothing, a UDP socket connected to the probe address shows which local address the kernel would
 * send from. Failures travel as nullopt, so one stage gives way to the next without error codes.
 * The parser takes the table as an argument and so works on text from elsewhere too.
 */
#include "platform/lan_ip.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace corvane::platform {
namespace {

// A routing table larger than this is read only this far.
constexpr std::size_t kMaxRouteTableBytes = 4 * 1024 * 1024;

// A run of blanks counts as one separator, so padded columns give no empty fields. The views point
// into the line and last only as long as the table's text does.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// from_chars stops at the first character it cannot use, so the check of the end refuses half-read
// text: "12x" in base 10 stops after 12 and gives nullopt. Empty text, a sign, a 0x prefix and a
// value above 64 bits are refused as well.
std::optional<std::uint64_t> number(std::string_view text, int base) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The routing table of the calling thread's network namespace (/proc/net follows the process's).
std::string read_route_table() {
  for (const char* path : {"/proc/thread-self/net/route", "/proc/net/route"}) {
    std::ifstream in(path, std::ios::binary);
    // Only a path that cannot be opened leads to the next one; an opened but empty table is
    // returned as it is.
    if (!in) continue;
    std::string text;
    char chunk[16384];
    // The last read is usually short and sets the stream's fail state, so the loop goes by the
    // byte count; testing the stream would lose the final part.
    while (text.size() < kMaxRouteTableBytes && in.read(chunk, sizeof chunk).gcount() > 0) {
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return text;
  }
  return {};
}

std::optional<std::string> routed_source_address(const std::string& destination) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  if (::inet_pton(AF_INET, destination.c_str(), &target.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The bind left the local address open and connect filled it in with the one that suits the
  // route.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> default_route_interface(std::string_view table) {
  std::optional<std::string> best;
  std::uint64_t best_metric = std::numeric_limits<std::uint64_t>::max();
  bool header = true;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    // Without a final newline the whole rest is taken, which empties the table and ends the loop.
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (std::exchange(header, false)) continue;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const auto f = fields_of(line);
    // The highest field read below is f[7], the mask.
    if (f.size() < 8) continue;
    const auto destination = number(f[1], 16);
    const auto flags = number(f[3], 16);
    const auto metric = number(f[6], 10);
    const auto mask = number(f[7], 16);
    if (!destination || !flags || !metric || !mask) continue;
    // Zero is the same in either byte order, so the hexadecimal fields need no conversion here.
    if (*destination != 0 || *mask != 0 || (*flags & RTF_UP) == 0) continue;
    // The strict comparison keeps the earlier line on a tie: metrics 600, 100, 100 settle on the
    // second line.
    if (!best || *metric < best_metric) {
      best = std::string(f[0]);
      best_metric = *metric;
    }
  }
  return best;
}

std::optional<std::string> first_ipv4_address(const std::string& name) {
  // SIOCGIFADDR names the first address of the interface's list, as getifaddrs would list it
  // first, without the dump of every link and address that getifaddrs asks of the kernel.
  ifreq request{};
  // The name must leave room for a closing zero. The copy below writes none and relies on the
  // zeroed request.
  if (name.empty() || name.size() >= sizeof request.ifr_name) return std::nullopt;
  name.copy(request.ifr_name, name.size());
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd || ::ioctl(fd.get(), SIOCGIFADDR, &request) != 0) return std::nullopt;
  if (request.ifr_addr.sa_family != AF_INET) return std::nullopt;
  sockaddr_in address{};
  // Copying the bytes avoids reading a sockaddr through a pointer to another type.
  std::memcpy(&address, &request.ifr_addr, sizeof address);
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> LinuxLanIp::lan_ip() const {
  if (auto interface = default_route_interface(read_route_table())) {
    if (auto address = first_ipv4_address(*interface)) return address;
  }
  // Reached without a default route, and also when its interface has no IPv4 address.
  return routed_source_address(probe_address_);
}

std::optional<std::string> get_lan_ip() { return LinuxLanIp().lan_ip(); }

}  // namespace corvane::platform
