// The port probe against a real port, while an io_context's threads poll their reactor all the
// time (the orchestrator's run time on a busy machine): the listener bound right after the probe
// must get the port, round after round.
#include "platform/port_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "testing/busy_reactor.h"
#include "util/unique_fd.h"

namespace corvane::platform {
namespace {

// A listener of the kind servers bind: 0.0.0.0:{port}, address reuse on. 0: bound; else errno.
int listen_on(std::uint16_t port, UniqueFd& fd) {
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
  return ::listen(fd.get(), SOMAXCONN) == 0 ? 0 : errno;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

TEST(PortProbeTest, TheProbeLeavesThePortFreeForTheNextListenerAtOnce) {
  corvane::testing::BusyReactor busy;
  UniqueFd first;
  ASSERT_EQ(listen_on(0, first), 0);
  const std::uint16_t port = bound_port(first.get());
  EXPECT_FALSE(can_listen_on(port));  // taken
  first.reset();
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(can_listen_on(port)) << "round " << round;
    UniqueFd next;
    ASSERT_EQ(listen_on(port, next), 0) << "round " << round << ": the probe still held the port";
  }
}

}  // namespace
}  // namespace corvane::platform
