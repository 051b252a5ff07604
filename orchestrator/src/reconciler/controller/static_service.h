// The file server of a static service as the controller holds it: a listener task that owns a
// StaticServer and shuts it down when its shutdown signal arrives, and the map of such servers by
// service name.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "util/async/oneshot.h"
#include "util/async/runtime.h"
#include "util/async/task.h"
#include "util/error.h"

namespace corvane {

// The controller's end of one running file server. Sending on `shutdown`, or dropping it, tells
// the listener task to stop accepting and shut the server down; `listener` ends when it has.
struct StaticServerHandle {
  async::OneshotSender<std::monostate> shutdown;
  async::TaskHandle<void> listener;
};

struct StaticServerRequest {
  std::string service_name;
  std::filesystem::path content_dir;
  std::uint16_t port = 0;
  std::string root_path;
  bool spa_mode = false;
  std::map<std::string, std::string> runtime_config;
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(3)};
  std::string address = "0.0.0.0";  // tests use 127.0.0.1
};

// Builds the router, binds {address}:{port} and starts the listener task on `io`. The port is
// bound before this returns: FileSystem "Static serve directory does not exist", Service
// "Runtime configuration entry '{key}' is not valid UTF-8" or Service "Failed to bind static
// server to {address}:{port}: {error}" fail here. File reads and compression run on the static
// servers' own small pool, never on the run time's blocking pool, so that slow clients and large
// files cannot hold up marker saves.
Result<StaticServerHandle> spawn_static_server(boost::asio::any_io_executor io, StaticServerRequest request);

// Service name -> handle of its running file server. The lock is held only to insert, replace or
// take out one entry. Thread-safe.
class StaticServerMap {
 public:
  // Enters the handle; a handle already there is dropped, which shuts that server down.
  void insert(std::string_view name, StaticServerHandle handle);
  // Removes and gives the entry, nullopt when there is none.
  std::optional<StaticServerHandle> take(std::string_view name);
  bool contains(std::string_view name) const;
  // True while the entry's listener task runs: this process serves the service's files.
  bool serving(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, StaticServerHandle> entries_;
};

}  // namespace corvane
