// Stopping everything, with real processes and a process table that counts its readings.
#include "reconciler/loop/stop_all.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reconciler/loop/loop_fixture.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::process_gone;

class CountingEnv : public platform::LinuxProcessEnv {
 public:
  const platform::ProcessTable& process_table() const override { return table_; }
  int scans() const { return table_.scans; }

 private:
  testing::CountingTable table_;
};

class StopAllTest : public testing::LoopFixture {
 protected:
  StopAllTest() { reconciler_.emplace(build(config(), Clock::system(), env_).value()); }
  std::shared_ptr<CountingEnv> env_ = std::make_shared<CountingEnv>();
};

// Every service's look for what its marker does not record shares one reading of the table, taken
// once every recorded instance has ended; a stray that left its group is still found and stopped.
TEST_F(StopAllTest, LooksForUnrecordedProcessesOfAllServicesInOneReading) {
  constexpr int kServices = 8;
  std::vector<Service> services;
  for (int i = 0; i < kServices; ++i)
    services.push_back(script_service("quiet-" + std::to_string(i), "exec sleep 600"));
  const std::filesystem::path stray_file = tmp_ / "stray.pid";
  // A child in a session of its own: no marker records it.
  services.push_back(
      script_service("leaver", "setsid sleep 600 &\necho $! > '" + stray_file.native() + "'\nexec sleep 600"));
  set_services(services);
  for (const ReconcileResult& result : pass()) EXPECT_TRUE(result.success) << result.service_name;
  ASSERT_TRUE(
      eventually([&] { return std::filesystem::exists(stray_file) && !testing::read_file(stray_file).empty(); }, 10s));
  const pid_t stray = std::stoi(testing::read_file(stray_file));
  ASSERT_GT(stray, 0);
  std::vector<std::uint32_t> pids;
  for (const Service& service : services) pids.push_back(pid_of(service.name));

  const int before = env_->scans();
  ASSERT_TRUE(run(reconciler().stop_all_services()));
  const int readings = env_->scans() - before;

  for (std::uint32_t pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 10s)) << pid;
  EXPECT_TRUE(eventually([&] { return process_gone(static_cast<std::uint32_t>(stray)); }, 10s));
  // One shared reading, one more for the service it shows a stray of, and a few for groups
  // found still ending: far fewer than one for every service.
  EXPECT_LE(readings, 5) << readings;
  ::kill(stray, SIGKILL);
}

}  // namespace
}  // namespace corvane
