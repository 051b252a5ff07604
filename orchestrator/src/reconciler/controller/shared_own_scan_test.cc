#include "reconciler/controller/shared_own_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/spawn.h"
#include "testing/temp_dir.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::OwnIdentity identity_in(const testing::TempDir& tmp, const std::string& name) {
  return platform::OwnIdentity{tmp.path() / "data/services" / name, tmp.path() / "cache/services" / name, {}, {}};
}

// The reading vouches for a service only while it shows nothing of it, no start of it was noted
// and it is within its life; past its life it is read again.
TEST(SharedOwnScan, VouchesOnlyForServicesItShowsNothingOf) {
  testing::TempDir tmp;
  const platform::OwnIdentity quiet = identity_in(tmp, "quiet");
  const platform::OwnIdentity busy = identity_in(tmp, "busy");
  fs::create_directories(busy.service_dir);
  auto process = platform::spawn({.program = "/bin/sleep", .arguments = {"30"}, .working_directory = busy.service_dir});
  ASSERT_TRUE(process) << process.error().to_string();
  platform::LinuxProcessEnv env;

  SharedOwnScan lasting(1h);
  EXPECT_TRUE(lasting.shows_none_of("quiet", quiet, env));
  EXPECT_FALSE(lasting.shows_none_of("busy", busy, env));
  lasting.note_start("quiet");
  EXPECT_FALSE(lasting.shows_none_of("quiet", quiet, env));
  EXPECT_EQ(lasting.readings(), 1u);

  SharedOwnScan passing(0s);
  EXPECT_TRUE(passing.shows_none_of("quiet", quiet, env));
  EXPECT_TRUE(passing.shows_none_of("quiet", quiet, env));
  EXPECT_EQ(passing.readings(), 2u);

  ::kill(process->pid, SIGKILL);
  async::Runtime runtime(async::Runtime::Options{1, 1});
  (void)async::testing::block_on(runtime.executor(), platform::wait_for_exit(process->pid, process->pidfd.get()));
}

}  // namespace
}  // namespace corvane
