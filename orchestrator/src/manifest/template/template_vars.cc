#include "manifest/template/template_vars.h"

#include "util/utf8.h"

namespace corvane {

std::filesystem::path service_data_dir(const std::filesystem::path& data_dir, std::string_view name) {
  return data_dir / "services" / name;
}

std::filesystem::path service_cache_dir(const std::filesystem::path& cache_dir, std::string_view name) {
  return cache_dir / "services" / name;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

TemplateContext service_template_context(const ManifestVars& vars, std::string_view service_name, std::uint16_t port) {
  TemplateContext c;
  c.set_text("HostPlatform", vars.host.platform);
  c.set_text("HostArch", vars.host.arch);
  c.set_text("HostLanIp", vars.host.lan_ip);
  c.set_text("HostHomeDir", vars.host.home_dir);
  c.set_text("HostTransientSecret", vars.host.transient_secret);
  c.set_text("OrchestratorVersion", vars.orchestrator.version);
  c.set_text("OrchestratorDataDir", path_text(vars.orchestrator.data_dir));
  c.set_text("OrchestratorCacheDir", path_text(vars.orchestrator.cache_dir));
  c.set_text("ManifestVersion", vars.manifest_version);
  c.set_text("ServiceName", std::string(service_name));
  c.set_number("ServicePort", port);
  c.set_text("ServiceDataDir", path_text(service_data_dir(vars.orchestrator.data_dir, service_name)));
  c.set_text("ServiceCacheDir", path_text(service_cache_dir(vars.orchestrator.cache_dir, service_name)));
  return c;
}

}  // namespace corvane
