#include "platform/sock_diag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "platform/test_support.h"

namespace corvane::platform {
namespace {

using testing::BoundSocket;
using testing::listen_on;

std::uint64_t inode_of(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// The inodes of every socket this process holds open.
std::set<std::uint64_t> own_socket_inodes() {
  std::set<std::uint64_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) out.insert(status.st_ino);
  }
  return out;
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
    ok = fd && ::bind(fd.get(), generic, length) == 0 && ::getsockname(fd.get(), generic, &length) == 0;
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

// The dump of every listener: each of ours on its port, in both families, and no connection, no
// socket only bound and no UDP socket.
TEST_F(SockDiag, ListsEveryListenerOfEveryPort) {
  std::uint16_t on_loopback, on_any, on_v6;
  UniqueFd loopback = listen_on("127.0.0.1", on_loopback);
  UniqueFd any = listen_on("0.0.0.0", on_any);
  UniqueFd v6 = listen_on("::1", on_v6);  // none where there is no IPv6
  BoundSocket udp(AF_INET, SOCK_DGRAM);
  OnlyBound bound;
  ASSERT_TRUE(on_loopback && on_any && udp.ok && bound.ok);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(on_loopback);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&from), &length), 0);

  auto listed = reader_->tcp_listeners();
  ASSERT_TRUE(listed) << std::strerror(listed.error());
  // The dump is of the whole system: another program may listen on one of these port numbers (in
  // the other family, or in TCP where ours is UDP), so only this process's own sockets count.
  const std::set<std::uint64_t> ours = own_socket_inodes();
  auto find = [&](std::uint16_t port) {
    std::vector<const ListedSocket*> found;
    for (const ListedSocket& socket : *listed) {
      if (socket.entry.local_port == port && ours.contains(socket.entry.inode)) found.push_back(&socket);
    }
    return found;
  };
  struct Case {
    const char* name;
    std::uint16_t port;
    const UniqueFd* listener;  // null: nothing listed on the port
    bool ipv6;
  } cases[] = {
      {"bound to 127.0.0.1", on_loopback, &loopback, false},
      {"bound to every address", on_any, &any, false},
      {"bound to ::1", on_v6, v6 ? &v6 : nullptr, true},
      {"a connection's own end", ntohs(from.sin_port), nullptr, false},
      {"UDP only", udp.port, nullptr, false},
      {"TCP only bound", bound.port, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.port == 0) continue;
    const std::vector<const ListedSocket*> found = find(c.port);
    ASSERT_EQ(found.size(), c.listener ? 1u : 0u);
    if (!c.listener) continue;
    EXPECT_EQ(found[0]->entry.inode, inode_of(c.listener->get()));
    EXPECT_EQ(found[0]->entry.state, 0x0A);
    EXPECT_EQ(found[0]->entry.ipv6, c.ipv6);
    EXPECT_EQ(found[0]->uid, ::geteuid());
  }
  // IPv4 first, as every listing of the reader.
  EXPECT_TRUE(std::is_partitioned(listed->begin(), listed->end(), [](const ListedSocket& s) { return !s.entry.ipv6; }));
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
