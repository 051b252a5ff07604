// The port probe against a real port, while an io_context's threads poll their reactor all the
// time (the orchestrator's run time on a busy machine): the listener bound right after the probe
// must get the port, round after round.
#include "platform/port_probe.h"

#include <gtest/gtest.h>

#include <memory>

#include "testing/busy_reactor.h"
#include "testing/free_port.h"
#include "testing/listening_socket.h"

namespace corvane::platform {
namespace {

TEST(PortProbeTest, TheProbeLeavesThePortFreeForTheNextListenerAtOnce) {
  corvane::testing::BusyReactor busy;
  const std::uint16_t port = corvane::testing::free_port();  // no outgoing connection takes it meanwhile
  auto first = std::make_unique<corvane::testing::ListeningSocket>(port);
  ASSERT_EQ(first->error(), 0);
  EXPECT_FALSE(can_listen_on(port));  // taken
  first.reset();
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(can_listen_on(port)) << "round " << round;
    ASSERT_EQ(corvane::testing::ListeningSocket(port).error(), 0) << "round " << round << ": the probe held the port";
  }
}

}  // namespace
}  // namespace corvane::platform
