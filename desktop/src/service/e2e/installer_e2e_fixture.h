// The installer's end-to-end fixture: a stand-in systemctl (testdata/service/fake_systemctl.sh)
// first on PATH, which runs a unit's ExecStart in the background, and the user's directories (home,
// configuration, data, cache) and the stand-in's state in a directory of the test's own. A test is
// skipped while something else holds 127.0.0.1:7333; whatever it reached, its unit is stopped at
// its end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/run_program.h"
#include "service/fake_tools.h"
#include "service/daemon_probe.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {

// Whether something holds 127.0.0.1:7333 (a listener; a connection in TIME_WAIT does not count).
inline bool port_taken() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(kDaemonApiPort);
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
  ::close(fd);
  return taken;
}

class InstallerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (port_taken()) GTEST_SKIP() << "127.0.0.1:7333 is taken";
    std::filesystem::create_directories(state);
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(CORVANE_FAKE_SYSTEMCTL, bin / "systemctl");
    ::chmod((bin / "systemctl").c_str(), 0755);
  }
  void TearDown() override {
    // Whatever the test reached, no daemon outlives it.
    if (std::filesystem::exists(bin / "systemctl")) (void)platform::run_program("systemctl", {"--user", "stop", kUnit});
  }

  std::string daemon_output() const {
    const auto log = state / (std::string(kUnit) + ".log");
    return std::filesystem::exists(log) ? corvane::testing::read_file(log) : std::string("(no output)");
  }

  static constexpr const char* kUnit = "com.qvz.corvane.service";
  corvane::testing::TempDir dir;
  std::filesystem::path state = dir / "systemd-state";
  std::filesystem::path bin = dir / "bin";
  testing::ScopedEnv path{"PATH", bin.native() + ":" + std::getenv("PATH")};
  testing::ScopedEnv home{"HOME", (dir / "home").native()};
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").native()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").native()};
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").native()};
  testing::ScopedEnv fake_state{"FAKE_SYSTEMD_STATE", state.native()};
};

}  // namespace corvane::desktop
