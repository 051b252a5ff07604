// A Reconciler with real binary services for the tests of the loop, the pass and the step: each
// service is a small shell script in an already unpacked tree (so no download runs), optionally
// listening on a port of its own through python3's HTTP server, which answers /health with 200.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reconciler/controller/start_fixture.h"
#include "reconciler/loop/reconciler_fixture.h"
#include "util/log.h"

namespace corvane::testing {

// The system's process table, counting its readings of the whole table.
class CountingTable : public platform::LinuxProcessTable {
 public:
  Result<std::vector<platform::ProcessEntry>> scan() const override {
    ++scans;
    return LinuxProcessTable::scan();
  }
  Result<std::vector<platform::ProcessEntry>> scan_group_leaders() const override {
    ++scans;
    return LinuxProcessTable::scan_group_leaders();
  }
  mutable std::atomic<int> scans{0};
};
class CountingEnv : public platform::LinuxProcessEnv {
 public:
  const platform::ProcessTable& process_table() const override { return table; }
  CountingTable table;
};

class LoopFixture : public ReconcilerFixture {
 protected:
  // Ends the process group of every marker left behind.
  ~LoopFixture() override {
    if (!reconciler_) return;
    auto markers = reconciler_->store()->load_all_internal(false);
    if (!markers) return;
    for (const auto& [name, marker] : **markers) {
      if (marker.process) ::kill(-static_cast<pid_t>(marker.process->pid), SIGKILL);
    }
  }

  // A binary service running `body` (a shell script) from its unpacked tree. No check is due for
  // an hour unless the test changes health_check.
  Service script_service(const std::string& name, const std::string& body) {
    Service service;
    service.name = name;
    service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    service.shutdown_timeout = "2s";
    service.health_check.delay = "1h";
    service.config = ServiceConfig{ServiceConfig::Binary{std::nullopt, "run.sh", {}, {}}};
    const std::filesystem::path tree = extracted_dir(service);
    std::filesystem::create_directories(tree);
    write_file(tree / "run.sh", "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(tree / "run.sh", std::filesystem::perms::owner_all);
    write_file(tree / "health", "ok\n");
    return service;
  }
  // A service that serves its tree over HTTP on `port` (so /health answers 200).
  Service http_service(const std::string& name, std::uint16_t port) {
    Service service = script_service(name, "exec python3 -m http.server " + std::to_string(port) +
                                               " --bind 127.0.0.1 --directory \"" + extracted_dir_text(name) + "\"");
    service.config.binary()->port = port;
    return service;
  }
  std::filesystem::path extracted_dir(const Service& service) const {
    return tmp_ / "cache" / "services" / service.name / service.calculate_source_hash() / "extracted";
  }

  void set_services(const std::vector<Service>& services) {
    auto manifest = std::make_shared<Manifest>();
    manifest->version = "1.0.0";
    for (const Service& service : services) manifest->services[service.name] = service;
    reconciler().set_manifest(std::move(manifest));
  }

  std::vector<ReconcileResult> pass() {
    Result<std::vector<ReconcileResult>> results = run(reconciler().reconcile());
    EXPECT_TRUE(results) << results.error().to_string();
    return results ? std::move(*results) : std::vector<ReconcileResult>{};
  }
  static const ReconcileResult* find(const std::vector<ReconcileResult>& results, const std::string& name,
                                     ReconcileAction::Kind kind) {
    auto it = std::find_if(results.begin(), results.end(),
                           [&](const ReconcileResult& r) { return r.service_name == name && r.action.kind() == kind; });
    return it == results.end() ? nullptr : &*it;
  }

  // Holds both threads of the blocking pool until the promise given is set: a pass waits in
  // discovery meanwhile.
  std::promise<void> hold_blocking_pool() {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch holding(2);
    for (int i = 0; i < 2; ++i) {
      boost::asio::post(runtime_.blocking(), [released, &holding] {
        holding.count_down();
        released.wait();
      });
    }
    holding.wait();
    return release;
  }

  std::optional<InstanceMarker> marker(const std::string& name) {
    auto loaded = run(reconciler().load_marker(name));
    return loaded ? *loaded : std::nullopt;
  }
  std::uint32_t pid_of(const std::string& name) {
    auto m = marker(name);
    return m && m->process ? m->process->pid : 0;
  }

 private:
  std::string extracted_dir_text(const std::string& name) {
    Service probe;
    probe.name = name;
    probe.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    return extracted_dir(probe).native();
  }
};

}  // namespace corvane::testing
