/*
 * Builds a service definition from a marker: the service name doubles as the label, the caller
 * supplies the source, and a helper fills the config from either the process or the static
 * details.
 */
#include "reconciler/discovery/placeholder_service.h"

#include "util/utf8.h"

namespace corvane {
namespace {

// The recorded path may hold bytes that are not UTF-8; utf8_lossy replaces them, so such a path no
// longer names the file exactly.
ServiceConfig binary_config(const ProcessInfo& process) {
  ServiceConfig::Binary binary;
  binary.port = process.port;
  binary.binary = utf8_lossy(process.binary_path.native());
  binary.env = {process.env.begin(), process.env.end()};
  binary.args = process.args;
  return ServiceConfig{std::move(binary)};
}

ServiceConfig static_config(const StaticInfo& info) {
  ServiceConfig::Static config;
  config.port = info.port;
  config.root_path = info.root_path;
  config.index_file = "index.html";
  config.spa_mode = false;
  return ServiceConfig{std::move(config)};
}

}  // namespace

Service placeholder_service(const InstanceMarker& marker, std::string source) {
  Service service;
  service.name = marker.service_name;
  service.label = marker.service_name;
  service.source = std::move(source);
  service.health_check = HealthCheckConfig::defaults();
  service.restart = RestartConfig::defaults();
  service.shutdown_timeout = "5s";
  service.config = marker.is_binary() ? binary_config(*marker.process) : static_config(*marker.static_info);
  return service;
}

}  // namespace corvane
