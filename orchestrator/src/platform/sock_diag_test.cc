#include "platform/sock_diag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/test_support.h"

namespace corvane::platform {
namespace {

using testing::BoundSocket;
using testing::listen_on;

std::uint64_t inode_of(int fd) {
  struct stat status{};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// A fixture holding the reader; its tests are skipped where this kernel or sandbox refuses
// NETLINK_SOCK_DIAG.
class SockDiag : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SockDiagReader::open();
    if (!opened) GTEST_SKIP() << "no NETLINK_SOCK_DIAG here: " << std::strerror(opened.error());
    reader_.emplace(std::move(*opened));
  }
  std::optional<SockDiagReader> reader_;
};

// A TCP socket bound to 127.0.0.1 on an ephemeral port that neither listens nor connects.
struct OnlyBound {
  OnlyBound() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    ok = fd && ::bind(fd.get(), generic, length) == 0 &&
         ::getsockname(fd.get(), generic, &length) == 0;
    port = ntohs(address.sin_port);
  }
  UniqueFd fd;
  bool ok = false;
  std::uint16_t port = 0;
};

TEST_F(SockDiag, ListsOnlyTheSocketsOfThePortAndProtocolIpv4First) {
  BoundSocket tcp(AF_INET, SOCK_STREAM), other_tcp(AF_INET, SOCK_STREAM);
  BoundSocket udp(AF_INET, SOCK_DGRAM);
  OnlyBound bound;
  ASSERT_TRUE(tcp.ok && other_tcp.ok && udp.ok && bound.ok);
  BoundSocket tcp6(AF_INET6, SOCK_STREAM, tcp.port);  // absent where there is no IPv6

  struct Case {
    SocketProtocol protocol;
    std::uint16_t port;
    std::vector<const BoundSocket*> expected;
  } cases[] = {
      {SocketProtocol::Tcp, tcp.port, {&tcp, &tcp6}},
      {SocketProtocol::Tcp, other_tcp.port, {&other_tcp}},
      {SocketProtocol::Udp, udp.port, {&udp}},
      {SocketProtocol::Udp, tcp.port, {}},    // a TCP port is not in the UDP table
      {SocketProtocol::Tcp, bound.port, {}},  // nor, as in /proc/net/tcp, a socket only bound
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.port);
    std::erase_if(c.expected, [](const BoundSocket* s) { return !s->ok; });
    auto listed = reader_->sockets_on_port(c.protocol, c.port);
    if (!listed && c.protocol == SocketProtocol::Udp && listed.error() == ENOENT) {
      continue;  // no udp_diag module
    }
    ASSERT_TRUE(listed) << std::strerror(listed.error());
    ASSERT_EQ(listed->size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const ListedSocket& socket = (*listed)[i];
      EXPECT_EQ(socket.entry.protocol, c.protocol);
      EXPECT_EQ(socket.entry.ipv6, c.expected[i] == &tcp6);
      EXPECT_EQ(socket.entry.local_port, c.port);
      EXPECT_EQ(socket.entry.state, c.protocol == SocketProtocol::Tcp ? 0x0A : 0x07);
      EXPECT_EQ(socket.entry.inode, inode_of(c.expected[i]->fd.get()));
      EXPECT_TRUE(socket.entry.pids.empty());
      EXPECT_EQ(socket.uid, ::geteuid());
    }
  }
}

// The lookup names the listener a connection to 127.0.0.1 reaches, and nothing else.
TEST_F(SockDiag, LooksUpTheListenerOfTheLoopbackAddress) {
  std::uint16_t on_loopback, on_any, on_other, first, second;
  UniqueFd loopback = listen_on("127.0.0.1", on_loopback);
  UniqueFd any = listen_on("0.0.0.0", on_any);
  UniqueFd other = listen_on("127.0.0.2", on_other);
  UniqueFd group_a = listen_on("127.0.0.1", first, true);
  UniqueFd group_b = listen_on("127.0.0.1", second, true, first);
  BoundSocket udp(AF_INET, SOCK_DGRAM);
  OnlyBound bound;
  ASSERT_TRUE(on_loopback && on_any && on_other && first && second == first && udp.ok && bound.ok);

  struct Case {
    const char* name;
    std::uint16_t port;
    std::vector<std::uint64_t> inodes;  // any of them; none: nothing found
  } cases[] = {
      {"bound to 127.0.0.1", on_loopback, {inode_of(loopback.get())}},
      {"bound to every address", on_any, {inode_of(any.get())}},
      {"bound to another address", on_other, {}},
      {"a group sharing the port", first, {inode_of(group_a.get()), inode_of(group_b.get())}},
      {"UDP only", udp.port, {}},
      {"TCP only bound", bound.port, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = reader_->loopback_listener(c.port);
    ASSERT_TRUE(found) << std::strerror(found.error());
    ASSERT_EQ(found->has_value(), !c.inodes.empty());
    if (!*found) continue;
    const ListedSocket& listener = **found;
    EXPECT_NE(std::find(c.inodes.begin(), c.inodes.end(), listener.entry.inode), c.inodes.end());
    EXPECT_EQ(listener.entry.protocol, SocketProtocol::Tcp);
    EXPECT_EQ(listener.entry.local_port, c.port);
    EXPECT_EQ(listener.entry.state, 0x0A);
    EXPECT_EQ(listener.uid, ::geteuid());
  }
  // The reader goes on with dumps after lookups.
  auto listed = reader_->sockets_on_port(SocketProtocol::Tcp, on_loopback);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

// Enough sockets on one port that the kernel's reply spans several reads.
TEST_F(SockDiag, ReadsAReplyOfManyMessages) {
  std::vector<BoundSocket> sockets;
  sockets.emplace_back(AF_INET6, SOCK_DGRAM, 0, true);
  ASSERT_TRUE(sockets.front().ok);
  const std::uint16_t port = sockets.front().port;
  while (sockets.size() < 300) {
    sockets.emplace_back(AF_INET6, SOCK_DGRAM, port, true);
    ASSERT_TRUE(sockets.back().ok);
  }
  auto listed = reader_->sockets_on_port(SocketProtocol::Udp, port);
  if (!listed && listed.error() == ENOENT) GTEST_SKIP() << "no udp_diag module";
  ASSERT_TRUE(listed) << std::strerror(listed.error());

  std::vector<std::uint64_t> expected, got;
  for (const BoundSocket& socket : sockets) expected.push_back(inode_of(socket.fd.get()));
  for (const ListedSocket& socket : *listed) got.push_back(socket.entry.inode);
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);

  // The reader stays usable for the next request.
  auto again = reader_->sockets_on_port(SocketProtocol::Udp, port);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), sockets.size());
}

}  // namespace
}  // namespace corvane::platform
