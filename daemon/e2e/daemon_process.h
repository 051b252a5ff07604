// The built daemon as a child process of a test, over directories of the test's own, driven over
// HTTP only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_server/test_client.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {

using http_server::testing::RawResponse;

// A fresh HOME, XDG_DATA_HOME and XDG_CACHE_HOME for the daemons of one test. When it goes, every
// service process a daemon left behind (see processes_of) is killed with its group.
class DaemonHome {
 public:
  DaemonHome();
  ~DaemonHome();
  DaemonHome(const DaemonHome&) = delete;
  DaemonHome& operator=(const DaemonHome&) = delete;

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path xdg_data() const { return root_ / "xdg-data"; }
  std::filesystem::path xdg_cache() const { return root_ / "xdg-cache"; }
  // The daemon's own directories: XDG's joined with the application identifier.
  std::filesystem::path data_dir() const { return xdg_data() / "com.corvaneapp.corvane"; }
  std::filesystem::path cache_dir() const { return xdg_cache() / "com.corvaneapp.corvane"; }
  std::filesystem::path service_dir(const std::string& name) const { return data_dir() / "services" / name; }
  // Where the daemons' standard error goes, one after the other.
  std::filesystem::path log_path() const { return root_ / "daemon.log"; }

  // The PIDs of the live process-group leaders whose working directory is `name`'s service
  // directory or lies in its cache directory (a program that went to its own directory there):
  // one per running binary service.
  std::vector<pid_t> processes_of(const std::string& name) const;

 private:
  testing::TempDir root_;
};

// A listening socket on 127.0.0.1 at a port the kernel picked (written to `port`); the caller closes it.
int listen_on_loopback(std::uint16_t& port);
using corvane::testing::free_port;

class DaemonProcess {
 public:
  // Starts the daemon with `args` (after the program) and the home's environment; requests go to
  // `api_port`.
  DaemonProcess(const DaemonHome& home, std::vector<std::string> args, std::uint16_t api_port);
  // A daemon still running is killed (SIGKILL) and reaped.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // "run --api-enabled --api-port {port}" with quick loops: reconcile every `reconcile_interval`,
  // LAN IP monitor and manifest refresh off.
  static std::vector<std::string> quick_args(std::uint16_t port, const std::string& reconcile_interval = "500ms");

  pid_t pid() const { return pid_; }
  // Until this daemon listens on its port and GET /livez answers 200 there (true), or the daemon
  // ends or a minute passes (false).
  bool wait_ready();
  // One request on a fresh connection; a body goes with Content-Type `content_type`.
  RawResponse request(std::string_view method, std::string_view target, std::string_view body = {},
                      std::string_view content_type = "application/json") const;
  void signal(int signo) const;
  // The exit status (128 + the signal for a daemon a signal ended), or nullopt when it still runs
  // after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool running() const { return !exit_status_; }

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::optional<int> exit_status_;
};

}  // namespace corvane::e2e
