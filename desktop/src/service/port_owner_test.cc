#include "service/port_owner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/test_support.h"

namespace corvane::desktop {
namespace {

// The system's table, counting the queries asked of it.
class CountingSockets : public platform::SocketTable {
 public:
  std::expected<std::vector<platform::SocketEntry>, std::string> sockets(
      const platform::SocketQuery& query) const override {
    ++queries;
    return table_.sockets(query);
  }
  mutable int queries = 0;

 private:
  platform::LinuxSocketTable table_;
};

// Our own listener is judged ours and named with its process, another user's is named as theirs,
// and a free port has none: each by one query of the table.
TEST(PortListener, OneQueryJudgesTheListenerAndNamesItsProcess) {
  std::uint16_t port = 0;
  UniqueFd listener = platform::testing::listen_on("127.0.0.1", port);
  ASSERT_NE(port, 0);
  const platform::LinuxProcessTable processes;
  CountingSockets sockets;
  const PortListener ours = port_listener(sockets, processes, port, ::geteuid());
  EXPECT_EQ(ours.kind, PortListener::Kind::Ours);
  EXPECT_EQ(ours.pid, ::getpid());
  EXPECT_EQ(ours.holder, platform::process_text(processes, ::getpid()));
  EXPECT_EQ(sockets.queries, 1);

  const PortListener theirs = port_listener(sockets, processes, port, ::geteuid() + 1);
  EXPECT_EQ(theirs.kind, PortListener::Kind::Other);
  EXPECT_EQ(theirs.pid, ::getpid());
  EXPECT_EQ(theirs.holder, fmt::format("another user's program (uid {}, {})", ::geteuid(),
                                       platform::process_text(processes, ::getpid())));
  EXPECT_EQ(sockets.queries, 2);

  listener.reset();
  EXPECT_EQ(port_listener(sockets, processes, port, ::geteuid()).kind, PortListener::Kind::None);
  EXPECT_EQ(sockets.queries, 3);
}

}  // namespace
}  // namespace corvane::desktop
