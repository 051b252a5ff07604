// Processes of a service that leave its process group (a child that ran setsid, or one that set a
// group of its own) and live on after the program ended: the daemon still counts them as the
// service's own. A stop ends them, a restart or a start never runs a second copy beside them, an
// end under "never" takes them along, and the daemon's stop leaves none.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Strays : public DaemonE2E {
 protected:
  // The live processes whose working directory is `name`'s service directory and whose command
  // line (its arguments joined by blanks) contains `needle`.
  std::size_t running(const std::string& name, const std::string& needle) const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::error_code read_error;
      if (fs::read_symlink(entry.path() / "cwd", read_error) != home_.service_dir(name) || read_error) continue;
      std::string cmdline;
      try {
        cmdline = testing::read_file(entry.path() / "cmdline");
      } catch (const std::exception&) {
        continue;  // ended meanwhile
      }
      std::ranges::replace(cmdline, '\0', ' ');
      n += cmdline.find(needle) != std::string::npos;
    }
    return n;
  }
  int restart_count(const std::string& name) {
    const json count = service(name)["status"]["restart"]["count"];
    return count.is_number() ? count.get<int>() : -1;
  }
};

constexpr const char* kSessionChild = "sleep 1000";

TEST_F(Strays, AChildInASessionOfItsOwnIsNeverCopiedAndEndsWithEveryStop) {
  DaemonProcess& d = start_daemon();
  const std::string script = "setsid sleep 1000 &\nsleep 1\n";
  const json restart = {{"mode", "always"}, {"delay", "1s"}, {"max_delay", "2s"}};
  ASSERT_EQ(apply("v1", {{"s", binary_service(serve_script("s", script), {{"restart", restart}})}}).status, 201);

  // The program ends every second and is started again; its child is found each time.
  std::size_t most = 0;
  const bool restarted = testing::eventually(
      [&] {
        most = std::max(most, running("s", kSessionChild));
        return restart_count("s") >= 3;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(restarted);
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, running("s", kSessionChild));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(most, 1u) << "copies of the child ran side by side";

  ASSERT_EQ(d.request("POST", "/api/services/s/stop").status, 204);
  EXPECT_EQ(running("s", kSessionChild), 0u) << "the stop left the child running";

  ASSERT_EQ(d.request("POST", "/api/services/s/start").status, 204);
  EXPECT_TRUE(testing::eventually([&] { return running("s", kSessionChild) == 1; }));
  for (int i = 0; i < 30; ++i) {
    most = std::max(most, running("s", kSessionChild));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(most, 1u) << "copies of the child ran side by side after the start";

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_EQ(running("s", kSessionChild), 0u) << "the daemon's stop left the child running";
}

TEST_F(Strays, UnderNeverAChildInAGroupOfItsOwnEndsWithTheService) {
  start_daemon();
  const std::string script = "python3 -c 'import os, time; os.setpgid(0, 0); time.sleep(1000)' &\nsleep 1\nexit 3\n";
  const json service_json = binary_service(serve_script("g", script), {{"restart", {{"mode", "never"}}}});
  ASSERT_EQ(apply("v1", {{"g", service_json}}).status, 201);
  ASSERT_TRUE(testing::eventually([&] { return running("g", "time.sleep(1000)") == 1; }));
  ASSERT_TRUE(eventually_state("g", "Failed"));
  EXPECT_TRUE(testing::eventually([&] { return running("g", "time.sleep(1000)") == 0; }))
      << "the child runs on while the service shows Failed";
  EXPECT_EQ(state_of("g"), "Failed");
}

}  // namespace
}  // namespace corvane::e2e
