/*
 * Runs check_tcp against real loopback sockets and compares the returned status and, except for
 * the missing port, the captured log text. The fixture blocks on the coroutine through its own
 * runtime, so each test reads as a plain call. Each sink is set up before the probe, so that it
 * sees the probe's lines.
 */
#include "reconciler/health/tcp_probe.h"

#include <gtest/gtest.h>

#include <chrono>

#include "reconciler/health/test_runtime.h"
#include "reconciler/health/test_servers.h"
#include "util/log.h"

namespace corvane::health {
namespace {

using namespace std::chrono_literals;

class TcpProbeTest : public ::testing::Test {
 protected:
  HealthStatus probe(std::optional<std::uint16_t> port, Duration timeout = 2s) {
    return runtime_.run(check_tcp("db", port, timeout));
  }
  testing::TestRuntime runtime_;
};

TEST_F(TcpProbeTest, ListenerIsHealthy) {
  std::uint16_t port = 0;
  // Nobody accepts here: the kernel completes the handshake for a listening socket, so the connect
  // succeeds while the connection waits in the queue.
  int fd = testing::listen_loopback(4, port);
  log::CaptureSink sink;
  EXPECT_EQ(probe(port), HealthStatus::healthy());
  EXPECT_TRUE(sink.contains(log::Level::Info, "corvane::reconciler::health",
                            "TCP health check passed service=db port=" + std::to_string(port)));
  ::close(fd);
}

TEST_F(TcpProbeTest, NothingListeningIsRefused) {
  const std::uint16_t port = testing::free_port();
  log::CaptureSink sink;
  EXPECT_EQ(probe(port),
            HealthStatus::unhealthy("TCP connection failed on port " + std::to_string(port) + ": Connection refused"));
  EXPECT_TRUE(sink.contains_text("TCP health check failed: connection refused service=db"));
}

TEST_F(TcpProbeTest, NoPort) { EXPECT_EQ(probe(std::nullopt), HealthStatus::unhealthy("No TCP port configured")); }

// A listener whose accept queue is full drops further handshakes, so a connect neither succeeds
// nor fails: the timeout decides.
TEST_F(TcpProbeTest, UnansweredHandshakeTimesOut) {
  std::uint16_t port = 0;
  int fd = testing::listen_loopback(0, port);
  std::vector<int> fillers;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 4; ++i) {  // fill the queue; the later ones stay half open
    // Non-blocking, since a blocking connect would hang here once the queue is full.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept open until the probe has ended, so that they go on occupying the queue.
    fillers.push_back(s);
  }
  log::CaptureSink sink;
  const auto start = std::chrono::steady_clock::now();
  HealthStatus status = probe(port, 500ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, HealthStatus::unhealthy("TCP connection timed out on port " + std::to_string(port)));
  // The lower bound leaves 50 ms of slack under the 500 ms limit; the upper one only rules out a
  // wait far beyond it.
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_TRUE(sink.contains(log::Level::Error, "corvane::reconciler::health",
                            "TCP health check timed out service=db port=" + std::to_string(port) + " timeout_ms=500"));
  for (int s : fillers) ::close(s);
  ::close(fd);
}

}  // namespace
}  // namespace corvane::health
