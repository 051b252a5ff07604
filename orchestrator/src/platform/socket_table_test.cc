#include "platform/socket_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/test_support.h"
#include "testing/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

std::string net_line(int sl, const std::string& local, const std::string& state, int inode) {
  return "   " + std::to_string(sl) + ": " + local + " 0100007F:C350 " + state +
         " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) +
         " 1 0000000000000000 20 4 30 10 -1\n";
}

// A prepared procfs: tcp and udp tables (no IPv6 files) and two processes holding sockets.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::testing::write_file(
        dir_ / "net/tcp",
        std::string(kHeader) + net_line(0, "0100007F:1F90", "01", 111) +  // 8080 established
            net_line(1, "00000000:1F90", "0A", 222) +                      // 8080 listening
            net_line(2, "0100007F:1F90", "06", 0) +                        // 8080 TIME_WAIT
            net_line(3, "00000000:2382", "0A", 333) +                      // 9090
            net_line(4, "0100007F:1E61", "06", 0));                        // 7777 TIME_WAIT only
    corvane::testing::write_file(dir_ / "net/udp",
                                 std::string(kHeader) + net_line(0, "00000000:14E9", "07", 444));
    link(10, 3, "socket:[222]");
    link(10, 4, "socket:[333]");
    link(10, 5, "socket:[444]");
    link(10, 6, "/dev/null");
    link(20, 3, "socket:[111]");
    link(20, 7, "socket:[444]");
    link(20, 8, "pipe:[111]");
    fs::create_directories(dir_ / "self");  // not a PID
  }
  void link(int pid, int fd, const std::string& target) {
    fs::path fd_dir = dir_.path() / std::to_string(pid) / "fd";
    fs::create_directories(fd_dir);
    fs::create_symlink(target, fd_dir / std::to_string(fd));
  }
  corvane::testing::TempDir dir_;
};

TEST_F(FakeProc, ListsSocketsOfThePortInTableOrderWithTheirHolders) {
  LinuxSocketTable table(dir_.path());
  auto entries = table.sockets_on_port(8080);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].inode, 111u);
  EXPECT_EQ((*entries)[0].state, 0x01);
  EXPECT_EQ((*entries)[0].pids, std::vector<pid_t>{20});
  EXPECT_EQ((*entries)[1].pids, std::vector<pid_t>{10});
  EXPECT_TRUE((*entries)[2].pids.empty());

  auto udp = table.sockets_on_port(5353);
  ASSERT_TRUE(udp);
  ASSERT_EQ(udp->size(), 1u);
  EXPECT_EQ(udp->front().protocol, SocketProtocol::Udp);
  EXPECT_EQ(udp->front().pids.size(), 2u);
}

TEST_F(FakeProc, FirstSocketWithAHolderDecidesOwnership) {
  LinuxSocketTable table(dir_.path());
  struct Case {
    std::uint16_t port;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {8080, 20},            // the earlier connected socket beats the listener
      {9090, 10},            //
      {7777, std::nullopt},  // only a socket without holders
      {1234, std::nullopt},  // nothing on the port
  };
  for (const Case& c : cases) {
    auto owner = check_port_ownership(table, c.port);
    ASSERT_TRUE(owner) << owner.error().to_string();
    EXPECT_EQ(*owner, c.owner) << c.port;
  }
  auto udp = check_port_ownership(table, 5353);
  ASSERT_TRUE(udp && *udp);
  EXPECT_TRUE(**udp == 10 || **udp == 20);
}

TEST(LinuxSocketTable, UnreadableTableIsAProcessError) {
  LinuxSocketTable table("/nonexistent-proc");
  auto owner = check_port_ownership(table, 80);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().kind(), CorvaneError::Kind::Process);
  EXPECT_EQ(owner.error().to_string(),
            "Process error: Failed to get sockets: Cannot read /nonexistent-proc/net/tcp: ENOENT: "
            "No such file or directory");
}

// A socket of this process bound to the loopback address on an ephemeral port.
struct BoundSocket {
  BoundSocket(int family, int type) {
    fd.reset(::socket(family, type | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    }
    ok = fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
         (type != SOCK_STREAM || ::listen(fd.get(), 8) == 0) &&
         ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  UniqueFd fd;
  bool ok = false;
  std::uint16_t port = 0;
};

TEST(LinuxSocketTable, FindsOwnUdpAndIpv6SocketsAndNothingOnAFreedPort) {
  LinuxSocketTable table;
  BoundSocket udp(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(udp.ok);
  EXPECT_EQ(check_port_ownership(table, udp.port).value(), static_cast<std::uint32_t>(::getpid()));

  BoundSocket tcp6(AF_INET6, SOCK_STREAM);
  if (tcp6.ok) {
    EXPECT_EQ(check_port_ownership(table, tcp6.port).value(),
              static_cast<std::uint32_t>(::getpid()));
  }

  std::uint16_t freed = udp.port;
  udp.fd.reset();
  EXPECT_EQ(check_port_ownership(table, freed).value(), std::nullopt);
}

TEST(LinuxSocketTable, FindsAListenerInAnotherProcessGroup) {
  auto listener = testing::spawn_python_listener();
  EXPECT_EQ(check_port_ownership(LinuxSocketTable(), listener.port).value(),
            static_cast<std::uint32_t>(listener.child.pid));
  testing::kill_and_reap(listener.child);
}

}  // namespace
}  // namespace corvane::platform
