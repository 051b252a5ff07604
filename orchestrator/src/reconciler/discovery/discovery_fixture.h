// Discovery over a temporary data and cache directory with a real store, real processes and real
// sockets, run on a real run time. Signals that discovery sends go through a recording process
// environment, so that tests can show what was (not) signalled.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/spawn.h"
#include "reconciler/controller/start_fixture.h"
#include "reconciler/discovery/dead_cleanup.h"
#include "reconciler/discovery/instance_discovery.h"
#include "testing/temp_dir.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::testing {

// The real socket table, counting its readings of every listener.
class CountingSocketTable : public platform::LinuxSocketTable {
 public:
  std::optional<platform::TcpListenerReading> read_tcp_listeners() const override {
    ++readings_;
    return LinuxSocketTable::read_tcp_listeners();
  }
  int readings() const { return readings_; }

 private:
  mutable std::atomic<int> readings_{0};
};

// The real environment, with every signal recorded before it is sent.
class RecordingEnv : public platform::LinuxProcessEnv {
 public:
  const platform::SocketTable& socket_table() const override { return sockets_; }
  const CountingSocketTable& counting_sockets() const { return sockets_; }
  int send_signal(pid_t target, int signal) override {
    {
      std::lock_guard lock(mu_);
      sent_.emplace_back(target, signal);
    }
    return LinuxProcessEnv::send_signal(target, signal);
  }
  std::vector<std::pair<pid_t, int>> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<pid_t, int>> sent_;
  CountingSocketTable sockets_;
};

class DiscoveryFixture : public ::testing::Test {
 protected:
  DiscoveryFixture() : runtime_(async::Runtime::Options{2, 2}) {
    std::filesystem::create_directories(cache_dir());
    store_ = InstanceStore::create(data_dir()).value();
    const DiscoveryContext context{runtime_.blocking(), env_, servers_, data_dir(), cache_dir()};
    discovery_ = std::make_unique<InstanceDiscovery>(store_, context);
    cleanup_ = std::make_unique<DeadCleanup>(store_, context, locks_);
  }
  ~DiscoveryFixture() override {
    servers_->take("site");  // a server a test left running ends with the run time
    for (const platform::SpawnedChild& child : children_) {
      ::kill(-child.pid, SIGKILL);
      ::kill(child.pid, SIGKILL);
      int status = 0;
      ::waitpid(child.pid, &status, 0);
    }
  }

  std::filesystem::path data_dir() const { return tmp_ / "data"; }
  std::filesystem::path cache_dir() const { return tmp_ / "cache"; }
  std::filesystem::path service_dir(const std::string& name) const { return data_dir() / "services" / name; }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async::testing::block_on(runtime_.executor(), std::move(task));
  }
  // Discovery, then the clean-up of what it found dead, as the reconciler runs them; the adopted
  // instances.
  boost::asio::awaitable<Result<InstanceMap>> discover_and_clean() {
    Result<Discovered> found = co_await discovery_->discover();
    if (!found) co_return fail(std::move(found.error()));
    co_await cleanup_->clean_up(found->dead, {});
    co_return std::move(found->running);
  }
  Result<InstanceMap> discover() { return run(discover_and_clean()); }

  // `sh -c script` leading its own group in `cwd` (the service's directory when empty). Ended and
  // reaped when the test ends.
  pid_t spawn_script(const std::string& script, std::filesystem::path cwd = {}) {
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    request.working_directory = cwd.empty() ? tmp_.path() : cwd;
    request.standard_output = platform::OutputTarget::pipe();
    auto child = platform::spawn(request);
    if (!child) throw std::runtime_error(child.error().to_string());
    children_.push_back(std::move(*child));
    return children_.back().pid;
  }
  // The first line the last spawned child writes to its standard output.
  std::string first_line() {
    std::string line;
    char c;
    while (::read(children_.back().stdout_reader.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // A process of service `name`: a shell working in the service's directory.
  pid_t spawn_service_process(const std::string& name, const std::string& script = "exec sleep 60") {
    std::filesystem::create_directories(service_dir(name));
    return spawn_script(script, service_dir(name));
  }
  // A python listener on 127.0.0.1 of service `name`; gives its PID and port.
  std::pair<pid_t, std::uint16_t> spawn_listener(const std::string& name, bool wrapped = false) {
    std::filesystem::create_directories(service_dir(name));
    const std::string python =
        "python3 -c 'import socket, time\n"
        "s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen()\n"
        "print(s.getsockname()[1], flush=True); time.sleep(60)'";
    const pid_t pid = spawn_script(wrapped ? python + "; true" : "exec " + python, service_dir(name));
    return {pid, static_cast<std::uint16_t>(std::stoi(first_line()))};
  }
  // A PID that no process holds now: a child that has ended and been reaped.
  pid_t dead_pid() {
    const pid_t pid = spawn_script("exit 0");
    int status = 0;
    ::waitpid(pid, &status, 0);
    children_.pop_back();
    return pid;
  }

  // The start time that the process table gives for `pid`.
  Timestamp started_at(pid_t pid) const { return env_->process_table().find(pid).value().started_at; }

  InstanceMarker binary_marker(const std::string& name, pid_t pid, std::optional<std::uint16_t> port = {}) {
    InstanceMarker m;
    m.service_name = name;
    m.service_type = "binary";
    m.service_runtime_hash = std::string(64, 'a');
    ProcessInfo p;
    p.pid = static_cast<std::uint32_t>(pid);
    p.port = port;
    p.binary_path = cache_dir() / "services" / name / "0011223344556677" / "extracted" / "bin" / "run";
    p.env = {{"MODE", "test"}};
    p.args = {"--serve"};
    p.started_at = pid > 1 && env_->process_table().find(pid) ? started_at(pid) : now_utc();
    p.stdout_path = service_dir(name) / "stdout.log";
    p.stderr_path = service_dir(name) / "stderr.log";
    m.process = p;
    m.created_at = now_utc();
    m.updated_at = m.created_at;
    return m;
  }
  // A static marker whose content directory exists below the service's cache directory.
  InstanceMarker static_marker(const std::string& name, std::uint16_t port) {
    InstanceMarker m;
    m.service_name = name;
    m.service_type = "static";
    m.service_runtime_hash = std::string(64, 'b');
    const std::filesystem::path content = cache_dir() / "services" / name / "0011223344556677" / "extracted";
    write_file(content / "index.html", "<p>hello</p>");
    m.static_info = StaticInfo{port, content, "/", now_utc()};
    m.created_at = now_utc();
    m.updated_at = m.created_at;
    return m;
  }
  void save(const InstanceMarker& marker) { ASSERT_TRUE(store_->save(marker)); }
  bool has_marker_file(const std::string& name) const { return std::filesystem::exists(store_->marker_path(name)); }
  // Every signal other than the signal-0 probe.
  std::vector<std::pair<pid_t, int>> real_signals() const {
    auto sent = env_->sent();
    std::erase_if(sent, [](const auto& s) { return s.second == 0; });
    return sent;
  }

  TempDir tmp_;
  async::Runtime runtime_;
  std::shared_ptr<RecordingEnv> env_ = std::make_shared<RecordingEnv>();
  std::shared_ptr<StaticServerMap> servers_ = std::make_shared<StaticServerMap>();
  std::shared_ptr<async::KeyedMutex> locks_ = std::make_shared<async::KeyedMutex>();
  std::shared_ptr<InstanceStore> store_;
  std::unique_ptr<InstanceDiscovery> discovery_;
  std::unique_ptr<DeadCleanup> cleanup_;
  std::vector<platform::SpawnedChild> children_;
};

}  // namespace corvane::testing
