/*
 * Runs the probe against real loopback sockets and checks the verdict for answers, for silence and
 * for the wrong address family. A scripted responder gives the status codes and the silence; the
 * IPv6 case listens on a socket of its own, served by a thread. The status cases also check the
 * request line that the responder saw.
 */
#include "service/daemon_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "reconciler/health/test_servers.h"

namespace corvane::desktop {
namespace {

using health::testing::HttpResponder;

TEST(DaemonProbe, HealthyExactlyOnA2xxAnswerOfTheStatusRoute) {
  const std::pair<int, bool> cases[] = {{200, true},  {204, true},  {299, true}, {301, false},
                                        {401, false}, {404, false}, {503, false}};
  for (const auto& [code, healthy] : cases) {
    HttpResponder server([code = code](const std::string&) { return HttpResponder::status(code); });
    EXPECT_EQ(probe_daemon_status(server.port()), healthy) << code;
    // One element means one request: on the 301 too, the probe asks once and follows nothing.
    EXPECT_THAT(server.request_lines(), ::testing::ElementsAre("GET /api/orchestrator/status HTTP/1.1"));
  }
}

TEST(DaemonProbe, NothingListeningOrNoAnswerWithinTheLimitIsUnhealthy) {
  EXPECT_FALSE(probe_daemon_status(health::testing::free_port()));
  HttpResponder silent([](const std::string&) { return std::string(); });  // accepts, never answers
  // 300 ms instead of the default 2000 keeps the wait on the silent server short.
  EXPECT_FALSE(probe_daemon_status(silent.port(), std::chrono::milliseconds(300)));
}

TEST(DaemonProbe, LocalhostIsOnly127001) {
  // A server on ::1 alone, at a port where 127.0.0.1 has nothing, that would answer 200.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int only_v6 = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(health::testing::free_port());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  // Without this answer, a probe that did reach ::1 would time out, return false and pass the test
  // unnoticed.
  std::thread server([fd] {
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    char head[1024];
    (void)::recv(conn, head, sizeof head, 0);
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(conn, answer, sizeof answer - 1, MSG_NOSIGNAL);
    ::close(conn);
  });
  EXPECT_FALSE(probe_daemon_status(ntohs(addr.sin6_port)));
  ::shutdown(fd, SHUT_RDWR);  // ends the accept
  // The thread has to be out of accept4 before the descriptor is closed, since a closed number can
  // be reused while it still waits.
  server.join();
  ::close(fd);
}

}  // namespace
}  // namespace corvane::desktop
