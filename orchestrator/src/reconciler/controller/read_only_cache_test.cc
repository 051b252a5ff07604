// A binary service whose unpacked tree lies on a read-only file system starts, as long as its
// program is executable already: a start writes nothing into the tree. The stand-in orchestrator
// runs in a mount namespace of its own, in which the cache is bound read-only; nothing of that
// reaches the host's mounts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "manifest/service.h"
#include "platform/spawn.h"
#include "platform/test_support.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ReadOnlyCache, AnExecutableProgramStartsFromAReadOnlyCache) {
  if (::geteuid() != 0 || std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs a mount namespace of its own (root)";
  }
  testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path cache = dir / "cache";
  Service service;
  service.name = "ro";
  service.source = "http://127.0.0.1:9/ro.tar.gz";  // never fetched: the tree is in place
  const fs::path extracted = cache / "services" / "ro" / service.calculate_source_hash() / "extracted";
  fs::create_directories(extracted);
  // The program tells whether it can write into its own tree.
  testing::write_file(extracted / "run.sh", "#!/bin/sh\nif touch '" + extracted.string() +
                                                "/probe' 2>/dev/null; then echo writable; else echo read-only; fi\n"
                                                "exec sleep 60\n");
  fs::permissions(extracted / "run.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);

  platform::SpawnRequest request;
  request.program = "/usr/bin/unshare";
  request.arguments = {"--mount",      "--propagation",
                       "private",      "/bin/sh",
                       "-c",           "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                       cache.string(), CORVANE_CONTROLLER_TEST_HOST,
                       data.string(),  cache.string(),
                       service.name,   service.source,
                       "run.sh"};
  request.standard_output = platform::OutputTarget::pipe();
  auto host = platform::spawn(request);
  ASSERT_TRUE(host) << host.error().to_string();
  const std::string started = platform::testing::read_line(*host);
  int service_pid = 0;
  if (started.starts_with("started ")) service_pid = std::stoi(started.substr(8));
  EXPECT_GT(service_pid, 1) << "the start failed: '" << started << "'";

  const fs::path log = data / "services" / "ro" / "stdout.log";
  if (service_pid > 1) {
    EXPECT_TRUE(testing::eventually([&] { return testing::read_file(log) == "read-only\n"; }, 30s))
        << testing::read_file(log);
    EXPECT_EQ(::kill(service_pid, 0), 0);
  }
  ::kill(host->pid, SIGKILL);
  int status = 0;
  ::waitpid(host->pid, &status, 0);
  if (service_pid > 1) ::kill(-service_pid, SIGKILL);
}

}  // namespace
}  // namespace corvane
