// The router of one static server: /config.json (when the service has a runtime configuration),
// the content under the mount path (single-page handler or directory service), and 404 for the
// rest; every answer passes the response layers. Shared read-only by all connections.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "reconciler/static_server/directory_service.h"
#include "reconciler/static_server/http_message.h"
#include "reconciler/static_server/spa_handler.h"
#include "util/error.h"

namespace corvane::static_server {

struct RouterConfig {
  std::string service_name;  // names the service in errors
  std::filesystem::path content_dir;
  std::string root_path;  // the service's `root_path` text, as written
  bool spa_mode = false;
  std::map<std::string, std::string> runtime_config;
  SmallFileCacheLimits file_cache;
};

class StaticRouter {
 public:
  // Fails with FileSystem "Static serve directory does not exist" when the content directory cannot
  // be opened, and with Service "Runtime configuration entry '{key}' is not valid UTF-8" when a key
  // or value of the runtime configuration cannot be written as JSON text.
  static Result<std::shared_ptr<const StaticRouter>> create(const RouterConfig& config);

  // The answer to a request, layers applied. Never fails; runs blocking file reads.
  Response serve(const Request& request) const;

  // False when serve(request) does no more than open and inspect files (no whole-file reads, no
  // compression), so that it may run on an I/O thread: a directory service asked for no gzip or
  // Brotli coding.
  bool serve_may_block(const Request& request) const;

  const std::string& mount_path() const { return mount_path_; }

 private:
  StaticRouter() = default;
  Response route(const Request& request) const;

  std::string mount_path_;
  std::optional<std::string> config_json_;  // the /config.json document, when there is a route
  std::optional<SpaHandler> spa_;
  std::optional<DirectoryService> directory_;
};

}  // namespace corvane::static_server
