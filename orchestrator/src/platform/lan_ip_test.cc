/*
 * Checks the table parser on literal text and the whole lookup against real kernel routes. The
 * parser's cases need nothing from the system. The other tests each get a network namespace of
 * their own, shape it with ip commands and run the lookup inside it, so the host's links and
 * routes play no part. Where no namespace can be made, they are skipped.
 */
#include "platform/lan_ip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/net_namespace.h"

namespace corvane::platform {
namespace {

// The parser drops the first line unread, so a table case must start with this heading for its
// routes to count.
constexpr const char* kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one row in the kernel's column order. Destination, flags and mask are hexadecimal text,
// the metric is decimal; the gateway is fixed because the parser does not look at it.
std::string route(const std::string& iface, const std::string& destination, const std::string& flags, int metric,
                  const std::string& mask) {
  return iface + "\t" + destination + "\t010200C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t" + mask +
         "\t0\t0\t0\n";
}

TEST(DefaultRouteInterface, PicksTheUpDefaultRouteWithTheLowestMetric) {
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::string> want;
  };
  // Flags 0003 and 0001 contain the RTF_UP bit (1), 0002 does not. Among the malformed lines, the
  // eth1 one has all eight fields and fails only on its destination "zz", while "short line"
  // already fails the field count.
  const Case cases[] = {
      {"empty text", "", std::nullopt},
      {"header only", kHeader, std::nullopt},
      {"one default", std::string(kHeader) + route("eth0", "00000000", "0003", 100, "00000000"), "eth0"},
      {"lowest metric wins",
       std::string(kHeader) + route("wlan0", "00000000", "0003", 600, "00000000") +
           route("eth0", "00000000", "0003", 100, "00000000"),
       "eth0"},
      {"first on a tie",
       std::string(kHeader) + route("a0", "00000000", "0003", 5, "00000000") +
           route("b0", "00000000", "0003", 5, "00000000"),
       "a0"},
      {"a route that is not up", std::string(kHeader) + route("eth0", "00000000", "0002", 0, "00000000"), std::nullopt},
      {"a network route only", std::string(kHeader) + route("eth0", "000200C0", "0001", 0, "00FFFFFF"), std::nullopt},
      {"a host route with a zero destination but a mask",
       std::string(kHeader) + route("eth0", "00000000", "0001", 0, "FFFFFFFF"), std::nullopt},
      {"malformed lines are skipped",
       std::string(kHeader) + "eth1 zz 0 0003 0 0 0 00000000\nshort line\n" +
           route("eth0", "00000000", "0003", 0, "00000000"),
       "eth0"},
      {"no newline at the end", std::string(kHeader) + "eth0\t00000000\t0\t0001\t0\t0\t7\t00000000", "eth0"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_route_interface(c.table), c.want) << c.name;
}

class LanIpInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = testing::NetNamespace::create();
    // Skipping in SetUp keeps the test body from running, so the bodies can use ns_ without
    // checking it.
    if (!created) GTEST_SKIP() << "no network namespace here: " << created.error();
    ns_.emplace(std::move(*created));
  }
  // A veth pair v0/v1, both up.
  void add_links() {
    ASSERT_EQ(ns_->sh("ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up"), 0);
  }
  std::optional<std::string> lan_ip() const {
    return ns_->run([] { return get_lan_ip(); });
  }
  std::optional<testing::NetNamespace> ns_;
};

TEST_F(LanIpInNamespace, NoRouteAtAllGivesNothing) { EXPECT_EQ(lan_ip(), std::nullopt); }

TEST_F(LanIpInNamespace, FirstAddressOfTheDefaultInterfaceAndItsChanges) {
  add_links();
  ASSERT_EQ(ns_->sh("ip addr add 192.0.2.30/24 dev v1 && ip addr add 192.0.2.10/24 dev v0 && "
                    "ip addr add 192.0.2.11/24 dev v0 && ip route add default via 192.0.2.1 dev v0"),
            0);
  EXPECT_EQ(lan_ip(), "192.0.2.10");
  // Moving to another address (the routes through the old one go with it).
  ASSERT_EQ(ns_->sh("ip addr flush dev v0 && ip addr add 192.0.2.12/24 dev v0 && "
                    "ip route replace default via 192.0.2.1 dev v0"),
            0);
  EXPECT_EQ(lan_ip(), "192.0.2.12");
}

TEST_F(LanIpInNamespace, LoopbackAddressOfTheDefaultInterfaceIsNotFilteredOut) {
  ASSERT_EQ(ns_->sh("ip link set lo up && ip route add default dev lo"), 0);
  EXPECT_EQ(lan_ip(), "127.0.0.1");
}

TEST_F(LanIpInNamespace, DefaultInterfaceWithoutIpv4FallsBackToTheRoutedSourceAddress) {
  add_links();
  // v0 carries the default route but has only an IPv6 address. The fallback's route leaves through
  // v0 too, and the kernel borrows the source address from v1.
  ASSERT_EQ(ns_->sh("ip -6 addr add 2001:db8::1/64 dev v0 nodad && ip addr add 192.0.2.20/24 dev v1 && "
                    "ip route add default dev v0"),
            0);
  EXPECT_EQ(ns_->run([] { return first_ipv4_address("v0"); }), std::nullopt);
  EXPECT_EQ(lan_ip(), "192.0.2.20");
}

TEST_F(LanIpInNamespace, AnUnusableProbeAddressGivesNothing) {
  add_links();
  ASSERT_EQ(ns_->sh("ip addr add 192.0.2.20/24 dev v1"), 0);
  // No default route: the fallback's connect finds no route to the probe address.
  EXPECT_EQ(ns_->run([] { return LinuxLanIp().lan_ip(); }), std::nullopt);
  // This text already fails in inet_pton, before a route is looked for.
  EXPECT_EQ(ns_->run([] { return LinuxLanIp("not an address").lan_ip(); }), std::nullopt);
}

}  // namespace
}  // namespace corvane::platform
