// A controller over a temporary data and cache directory, run on a real run time, for the tests
// of start: services whose "unpacked archive" the test puts in place itself, so that no download
// ever runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reconciler/controller/service_controller.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::testing {

// A TCP socket listening on 127.0.0.1 at a port the system picks (no address reuse), so that
// binding the same port on 0.0.0.0 fails while it is open.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// True when a TCP connect to 127.0.0.1:{port} succeeds.
inline bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

inline bool process_gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

class StartFixture : public ::testing::Test {
 protected:
  StartFixture() : runtime_(async::Runtime::Options{2, 2}) {
    store_ = InstanceStore::create(data_dir()).value();
    ControllerContext context{.io = runtime_.executor(), .blocking = runtime_.blocking()};
    controller_ = std::make_unique<ServiceController>(store_, data_dir(), cache_dir(), std::move(context));
  }
  // Ends every process group that a test started and waits until the controller has reaped it.
  ~StartFixture() override {
    for (std::uint32_t pid : started_) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    for (std::uint32_t pid : started_) eventually([pid] { return process_gone(pid); });
  }

  std::filesystem::path data_dir() const { return tmp_ / "data"; }
  std::filesystem::path cache_dir() const { return tmp_ / "cache"; }
  std::filesystem::path service_dir(const std::string& name) const { return data_dir() / "services" / name; }

  // A service whose archive "was unpacked" already: its extracted tree exists (empty) in the cache.
  Service make_service(const std::string& name, ServiceConfig config) {
    Service service;
    service.name = name;
    service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    service.shutdown_timeout = "1s";
    service.config = std::move(config);
    std::filesystem::create_directories(extracted_dir(service));
    return service;
  }
  std::filesystem::path extracted_dir(const Service& service) const {
    return cache_dir() / "services" / service.name / service.calculate_source_hash() / "extracted";
  }

  // Runs `task` on the run time and blocks until it ends.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async::testing::block_on(runtime_.executor(), std::move(task));
  }
  // start(), remembering a started binary service's process for the clean-up.
  Result<ServiceInstance> start(const Service& service, RestartInfo restart = {}, SharedOwnScan* shared = nullptr) {
    auto started = run(controller_->start(service, std::move(restart), shared));
    if (started && started->status.pid) started_.push_back(*started->status.pid);
    return started;
  }
  void forget_on_exit(std::uint32_t pid) { started_.push_back(pid); }

  TempDir tmp_;
  async::Runtime runtime_;
  std::shared_ptr<InstanceStore> store_;
  std::unique_ptr<ServiceController> controller_;
  std::vector<std::uint32_t> started_;
};

}  // namespace corvane::testing
