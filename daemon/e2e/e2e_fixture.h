// The fixture of the end-to-end cases: a fresh DaemonHome, a loopback server that hands out the
// service archives the case builds, and the daemon started over that home (again after a kill).
// The daemon's standard error is printed when a case fails.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "daemon/e2e/daemon_process.h"
#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/test_http_server.h"
#include "testing/eventually.h"

namespace corvane::e2e {

class DaemonE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- daemon log ---\n" << read_log() << "--- end of daemon log ---\n";
  }

  // A new daemon over this case's home, on a new port, with quick loops (a pass every
  // `reconcile_interval`); fails the case unless it becomes ready. A port that another test's
  // daemon took between its pick and the bind is picked again.
  DaemonProcess& start_daemon(const std::string& reconcile_interval = "500ms") {
    for (int attempt = 0;; ++attempt) {
      const std::size_t log_before = read_log().size();
      const std::uint16_t port = free_port();
      daemon_ = std::make_unique<DaemonProcess>(home_, DaemonProcess::quick_args(port, reconcile_interval), port);
      const bool ready = daemon_->wait_ready();
      const bool port_taken =
          !ready && !daemon_->running() && read_log().find("API server error: ", log_before) != std::string::npos;
      if (port_taken && attempt < 3) continue;
      EXPECT_TRUE(ready) << "the daemon did not become ready";
      return *daemon_;
    }
  }
  DaemonProcess& daemon() { return *daemon_; }

  // Packs `script` as run.sh into {name}.tar.gz and serves it; gives its URL.
  std::string serve_script(const std::string& name, const std::string& script) {
    return serve_archive(name, {{"run.sh", "file", "#!/bin/sh\n" + script, 0755}});
  }
  // Builds {name}.{format} ("tar.gz", "tar" or "zip") holding `entries` and serves it.
  std::string serve_archive(const std::string& name, const std::vector<testing::FixtureEntry>& entries,
                            const std::string& format = "tar.gz") {
    const std::string file = name + "." + format;
    testing::build_archive(archives_dir_ / file, format, entries);
    archives_.set("/" + file, testing::TestResponse{.body = testing::read_file(archives_dir_ / file)});
    return archives_.url("/" + file);
  }

  // POST /api/manifest with {"version": version, "services": services}.
  RawResponse apply(const std::string& version, const nlohmann::json& services) {
    const nlohmann::json manifest = {{"version", version}, {"services", services}};
    return daemon_->request("POST", "/api/manifest", manifest.dump());
  }
  // GET /api/services/{name}, as JSON; null when it does not answer 200.
  nlohmann::json service(const std::string& name) {
    auto r = daemon_->request("GET", "/api/services/" + name);
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json();
  }
  std::string state_of(const std::string& name) {
    auto s = service(name);
    return s.is_null() ? "<none>" : s["status"]["state"].get<std::string>();
  }
  bool eventually_state(const std::string& name, const std::string& state) {
    return testing::eventually([&] { return state_of(name) == state; }, std::chrono::seconds(30));
  }

  std::string read_log() const {
    std::error_code ec;
    return std::filesystem::exists(home_.log_path(), ec) ? testing::read_file(home_.log_path()) : std::string();
  }

  DaemonHome home_;
  testing::TempDir archives_dir_;
  testing::TestHttpServer archives_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// A service that writes its PID into pid.txt in its working directory and sleeps.
inline const std::string kSleeper = "echo $$ > pid.txt\nexec sleep 300\n";

// A binary service definition running run.sh from `source`; `extra` is merged in.
inline nlohmann::json binary_service(const std::string& source, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json s = {{"label", ""},
                      {"source", source},
                      {"type", "binary"},
                      {"binary", "run.sh"},
                      {"shutdown_timeout", "2s"},
                      // Always passes, checked rarely: the default check would restart these by policy.
                      {"health_check", {{"method", "exec"}, {"command", {"true"}}, {"interval", "1h"}}}};
  s.update(extra);
  return s;
}

}  // namespace corvane::e2e
