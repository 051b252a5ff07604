// The values that templates of a manifest can name, and the context of one service.
//
// The orchestrator fills HostVars and OrchestratorVars; Manifest::render_with moves them with a copy
// of the manifest's version into one ManifestVars, and Service::render_with builds each service's
// context with service_template_context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/template/template_context.h"

namespace corvane {

struct HostVars {
  std::string platform;          // operating-system word of the host platform, e.g. "darwin"
  std::string arch;              // architecture word, e.g. "arm64"
  std::string lan_ip;            // dotted IPv4; "127.0.0.1" when none is found
  std::string home_dir;          // "/tmp" when none is found
  std::string transient_secret;  // a version-4 UUID made once per orchestrator
};

struct OrchestratorVars {
  std::string version;
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};

struct ManifestVars {
  HostVars host;
  OrchestratorVars orchestrator;
  std::string manifest_version;
};

// {data_dir}/services/{name} and {cache_dir}/services/{name}.
std::filesystem::path service_data_dir(const std::filesystem::path& data_dir, std::string_view name);
std::filesystem::path service_cache_dir(const std::filesystem::path& cache_dir, std::string_view name);

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The thirteen names of one service's context: HostPlatform, HostArch, HostLanIp, HostHomeDir,
// HostTransientSecret, OrchestratorVersion, OrchestratorDataDir, OrchestratorCacheDir, ManifestVersion,
// ServiceName, ServicePort (a number), ServiceDataDir, ServiceCacheDir. `port` is the service's port:
// a static service's port, a binary service's port, or 0 for a binary service without one.
TemplateContext service_template_context(const ManifestVars& vars, std::string_view service_name, std::uint16_t port);

}  // namespace corvane
