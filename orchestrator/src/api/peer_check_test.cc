#include "api/peer_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "util/log.h"

namespace corvane::api {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

constexpr uid_t kOwnUser = 1000;

// Owners of connection sockets by the socket's local end; records what it was asked.
class FakeSockets : public platform::SocketTable {
 public:
  std::expected<std::vector<platform::SocketEntry>, std::string> sockets(const platform::SocketQuery&) const override {
    return std::vector<platform::SocketEntry>{};
  }
  std::expected<std::optional<uid_t>, std::string> tcp_connection_owner(const tcp::endpoint& local,
                                                                        const tcp::endpoint& remote) const override {
    asked.emplace_back(local, remote);
    if (error) return std::unexpected(*error);
    auto it = owners.find(local.port());
    if (it == owners.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::uint16_t, uid_t> owners;  // by the peer's port
  std::optional<std::string> error;
  mutable std::vector<std::pair<tcp::endpoint, tcp::endpoint>> asked;
};

const tcp::endpoint kServer{make_address("127.0.0.1"), 7333};

TEST(PeerCheckTest, ServesTheOwnUserAndRootOnly) {
  auto sockets = std::make_shared<FakeSockets>();
  sockets->owners = {{50001, kOwnUser}, {50002, 0}, {50003, 65534}};
  const PeerCheck check(sockets, kOwnUser);
  struct Case {
    const char* address;
    std::uint16_t port;
    bool admitted;
  } cases[] = {
      {"127.0.0.1", 50001, true},          // our own user
      {"127.0.0.1", 50002, true},          // root
      {"127.0.0.1", 50003, false},         // another user
      {"127.0.0.1", 50004, false},         // no socket a process holds
      {"127.5.6.7", 50003, false},         // all of 127.0.0.0/8
      {"::1", 50003, false},               // IPv6 loopback
      {"::ffff:127.0.0.1", 50003, false},  // IPv4-mapped loopback
      // A local program may connect from any address of the machine: its socket decides.
      {"192.0.2.10", 50003, false},
      {"192.0.2.10", 50001, true},
      {"192.0.2.10", 50004, false},  // no socket here: a peer on another machine
  };
  for (const Case& c : cases) {
    const tcp::endpoint peer(make_address(c.address), c.port);
    EXPECT_EQ(check.admits(kServer, peer), c.admitted) << c.address << ":" << c.port;
  }
  // Every peer's socket is looked for, with the ends the other way round.
  ASSERT_EQ(sockets->asked.size(), std::size(cases));
  EXPECT_EQ(sockets->asked.front().first, tcp::endpoint(make_address("127.0.0.1"), 50001));
  EXPECT_EQ(sockets->asked.front().second, kServer);

  sockets->error = "Cannot read /proc/net/tcp: Permission denied";
  EXPECT_FALSE(check.admits(kServer, tcp::endpoint(make_address("127.0.0.1"), 50001)));
}

TEST(PeerCheckTest, LogsEachRefusedUserOnceWithBoundedMemory) {
  log::CaptureSink sink;
  auto sockets = std::make_shared<FakeSockets>();
  const uid_t first_stranger = 20000;
  for (uid_t i = 0; i <= PeerCheck::kRememberedPeers; ++i) {
    sockets->owners[static_cast<std::uint16_t>(40000 + i)] = first_stranger + i;
  }
  const PeerCheck check(sockets, kOwnUser);
  auto from = [](std::uint16_t port) { return tcp::endpoint(make_address("127.0.0.1"), port); };
  auto lines_about = [&](uid_t user) {
    const std::string end = "its socket belongs to user " + std::to_string(user);
    const auto events = sink.events();
    return std::count_if(events.begin(), events.end(), [&](const log::Event& e) {
      return e.level == log::Level::Warn && e.target == "corvane::api::server" && e.message.ends_with(end) &&
             e.message.starts_with("Refused API connection from 127.0.0.1:");
    });
  };

  for (int i = 0; i < 3; ++i) EXPECT_FALSE(check.admits(kServer, from(40000)));
  EXPECT_EQ(lines_about(first_stranger), 1);
  EXPECT_FALSE(check.admits(kServer, from(39999)));  // no owner: its own line, once
  EXPECT_FALSE(check.admits(kServer, from(39998)));
  EXPECT_TRUE(sink.contains(log::Level::Warn, "corvane::api::server",
                            "Refused API connection from 127.0.0.1:39999: the owner of its socket cannot be found"));
  EXPECT_FALSE(sink.contains_text("127.0.0.1:39998"));

  // Once as many other peers were refused as are remembered, the first is logged again.
  for (uid_t i = 1; i <= PeerCheck::kRememberedPeers; ++i)
    check.admits(kServer, from(static_cast<std::uint16_t>(40000 + i)));
  EXPECT_EQ(lines_about(first_stranger + 1), 1);
  check.admits(kServer, from(40000));
  EXPECT_EQ(lines_about(first_stranger), 2);
}

}  // namespace
}  // namespace corvane::api
