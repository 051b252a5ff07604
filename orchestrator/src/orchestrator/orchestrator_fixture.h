// An Orchestrator built by with_config over a temporary data and cache directory, on a real run
// time, with a LAN IP source the test sets; and binary services whose unpacked tree the test puts
// in place (a shell script), so that starting them runs a real process and downloads nothing.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orchestrator/intake_test_util.h"
#include "orchestrator/orchestrator.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::testing_util {

// Polls `condition` until it holds, with a limit generous enough for a loaded machine.
inline bool eventually(const std::function<bool()>& condition) {
  return testing::eventually(condition, std::chrono::seconds(20));
}

// The error text of a failed status, empty for success.
inline std::string text(const Status& s) { return s ? "" : s.error().to_string(); }

inline bool process_alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

class OrchestratorFixture : public ::testing::Test {
 protected:
  OrchestratorFixture() : runtime_(async::Runtime::Options{4, 4}) {
    lan_ip_ = std::make_shared<FakeLanIp>("192.0.2.7");
  }
  // Ends what a test left running: the orchestrators (their loops and services), then any process
  // group a marker still names.
  ~OrchestratorFixture() override {
    for (auto& o : built_) (void)run(o.stop());
    for (std::uint32_t pid : pids_) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  }

  // Fast loops; refresh and IP monitor off unless a test turns them on.
  OrchestratorConfig config() const {
    OrchestratorConfig c;
    c.data_dir = tmp_ / "data";
    c.cache_dir = tmp_ / "cache";
    c.reconcile_interval = "1s";
    c.manifest_refresh_interval = "0s";
    c.ip_check_interval = "0s";
    c.forced_shutdown_timeout = "5s";
    return c;
  }
  Result<Orchestrator> build(OrchestratorConfig c) {
    OrchestratorContext context{
        .controller = ControllerContext{.io = runtime_.executor(), .blocking = runtime_.blocking()}, .lan_ip = lan_ip_};
    auto built = run(Orchestrator::with_config(std::move(c), std::move(context)));
    if (built) built_.push_back(*built);
    return built;
  }
  // Lets go of the fixture's own handles to `o`, so that once the test's go too the orchestrator
  // ends and its data directory is free for the next one. It is not stopped.
  void forget(const Orchestrator& o) {
    std::erase_if(built_, [&](const Orchestrator& b) { return &b.intake() == &o.intake(); });
    if (orchestrator_ && &orchestrator_->intake() == &o.intake()) orchestrator_.reset();
  }
  Orchestrator& orchestrator() {
    if (!orchestrator_) orchestrator_.emplace(build(config()).value());
    return *orchestrator_;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async::testing::block_on(runtime_.executor(), std::move(task));
  }

  // A binary service `key` running a shell script; its unpacked tree is put in place now.
  std::string script_service(const std::string& key, const std::string& script, const std::string& extra = "") {
    const std::string source = "http://127.0.0.1:9/" + key + ".tar.gz";
    const std::string text = "\"" + key + R"(":{"label":"","source":")" + source +
                             R"(","type":"binary","binary":"run.sh","shutdown_timeout":"2s")" + extra + "}";
    auto m = read_manifest_json(R"({"version":"x","services":{)" + text + "}}");
    const Service& service = m.value().services.at(key);
    const auto dir = tmp_ / "cache" / "services" / key / service.calculate_source_hash() / "extracted";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "run.sh") << "#!/bin/sh\n" << script;
    return text;
  }
  // A service that sleeps, writing its PID into pid.txt in its working directory first.
  std::string sleeper(const std::string& key, const std::string& extra = "") {
    return script_service(key, "echo $$ > pid.txt\necho started\nexec sleep 300\n", extra);
  }
  std::filesystem::path service_dir(const std::string& key) const { return tmp_ / "data" / "services" / key; }
  // The PID the sleeper wrote, once it has; 0 before.
  std::uint32_t written_pid(const std::string& key) {
    std::ifstream in(service_dir(key) / "pid.txt");
    std::uint32_t pid = 0;
    in >> pid;
    if (pid != 0) remember(pid);
    return pid;
  }
  void remember(std::uint32_t pid) { pids_.push_back(pid); }
  // Waits until `o`'s loop has run two whole passes after `since` (the third has begun).
  bool two_passes_after(const Orchestrator& o, Timestamp since) {
    return eventually([&] {
      auto last = o.reconciler().last_pass_began();
      return last && *last >= since + std::chrono::milliseconds(1500);
    });
  }

  Manifest manifest_of(const std::string& version, const std::string& services) {
    return body(manifest_text(version, services));
  }

  testing::TempDir tmp_;
  async::Runtime runtime_;
  std::shared_ptr<FakeLanIp> lan_ip_;
  std::optional<Orchestrator> orchestrator_;
  std::vector<Orchestrator> built_;
  std::vector<std::uint32_t> pids_;
};

}  // namespace corvane::testing_util
