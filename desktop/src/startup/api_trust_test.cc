#include "startup/api_trust.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane::desktop {
namespace {

// The trust judges the holder it is given: the daemon's port is trusted when every listener on it
// is our user's and its holder is the unit's own process, without a second look at the port.
TEST(ApiTrust, JudgesTheHolderItIsGivenWithoutLookingAgain) {
  int listener_asked = 0;
  InstallerPorts ports;
  ports.listener = [&] {
    ++listener_asked;
    return PortListener{PortListener::Kind::Ours, 7333, "pid 4242 (corvane-daemon)", 4242};
  };
  ports.unit_process = [](pid_t pid) { return pid == 4242; };
  DaemonInstaller installer(ports);
  const ApiTrust trust = system_api_trust(installer);
  struct Case {
    ServiceMode mode;
    ApiHolder holder;
    bool trusted;
  };
  for (const Case& c : {Case{ServiceMode::External, {.pid = 4242, .inode = 7, .ours = true}, true},
                        Case{ServiceMode::External, {.pid = 4242, .inode = 7, .ours = false}, false},
                        Case{ServiceMode::External, {.pid = 4243, .inode = 7, .ours = true}, false},
                        Case{ServiceMode::Embedded, {.pid = ::getpid(), .inode = 7, .ours = true}, true},
                        Case{ServiceMode::Embedded, {.pid = 4242, .inode = 7, .ours = true}, false}}) {
    EXPECT_EQ(trust.trusted(c.mode, c.holder), c.trusted) << c.holder.pid << " ours " << c.holder.ours;
  }
  EXPECT_EQ(listener_asked, 0);
}

}  // namespace
}  // namespace corvane::desktop
