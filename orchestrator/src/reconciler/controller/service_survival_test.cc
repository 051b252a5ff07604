// A binary service outlives the orchestrator's process: after the process that started it is
// killed with SIGKILL, the service keeps running and its output keeps arriving in stdout.log,
// with no line lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "manifest/service.h"
#include "platform/spawn.h"
#include "platform/test_support.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lines "tick 1" ... "tick N" with nothing missing or doubled; gives N, or -1 when broken.
int contiguous_ticks(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  int expected = 1;
  while (std::getline(in, line)) {
    if (line != "tick " + std::to_string(expected)) return -1;
    ++expected;
  }
  return expected - 1;
}

TEST(ServiceSurvival, ServiceKeepsRunningAndLoggingAfterOrchestratorIsKilled) {
  corvane::testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path cache = dir / "cache";
  Service service;
  service.name = "ticker";
  service.source = "http://127.0.0.1:9/ticker.tar.gz";  // never fetched: the tree is in place
  const fs::path extracted = cache / "services" / "ticker" / service.calculate_source_hash() / "extracted";
  fs::create_directories(extracted);
  {
    std::ofstream script(extracted / "run.sh");
    script << "#!/bin/sh\nn=0\nwhile :; do n=$((n+1)); echo \"tick $n\"; sleep 0.02; done\n";
  }

  platform::SpawnRequest request;
  request.program = CORVANE_CONTROLLER_TEST_HOST;
  request.arguments = {data.string(), cache.string(), service.name, service.source, "run.sh"};
  request.standard_output = platform::OutputTarget::pipe();
  auto host = platform::spawn(request);
  ASSERT_TRUE(host) << host.error().to_string();
  const std::string started = platform::testing::read_line(*host);
  ASSERT_EQ(started.rfind("started ", 0), 0u) << started;
  const pid_t service_pid = std::stoi(started.substr(8));
  ASSERT_GT(service_pid, 1);

  ::kill(host->pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(host->pid, &status, 0), host->pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  const fs::path log = data / "services" / "ticker" / "stdout.log";
  const int ticks_at_kill = contiguous_ticks(read_all(log));
  int ticks = ticks_at_kill;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       ticks < ticks_at_kill + 20 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    ticks = contiguous_ticks(read_all(log));
    ASSERT_GE(ticks, 0) << "stdout.log lost or doubled a line";
  }
  EXPECT_EQ(::kill(service_pid, 0), 0) << "the service died with the orchestrator";
  EXPECT_GE(ticks, ticks_at_kill + 20) << "stdout.log stopped growing";

  ::kill(-service_pid, SIGKILL);
}

}  // namespace
}  // namespace corvane
