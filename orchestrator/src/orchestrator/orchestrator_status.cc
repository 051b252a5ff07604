/*
 * Builds the status report as one JSON object, with the host values and the reconciler's own
 * report nested inside it. Members are assigned in the key order the header promises, so a new key
 * has to go in at its place.
 */
#include "orchestrator/orchestrator_status.h"

#include "reconciler/records/record_json.h"

namespace corvane {

std::expected<std::string, std::string> write_orchestrator_status_json(const OrchestratorStatus& s) {
  Json host = Json::object();
  host["platform"] = s.host.platform;
  host["arch"] = s.host.arch;
  host["lan_ip"] = s.host.lan_ip;
  Json out = Json::object();
  // Every value other than Running reads as "stopped".
  out["status"] = s.status == OrchestratorStatusEnum::Running ? "running" : "stopped";
  out["version"] = s.version;
  out["started_at"] = time_json(s.started_at);
  out["host"] = std::move(host);
  out["reconciler"] = reconciler_status_json(s.reconciler);
  out["manifest_refresh_enabled"] = s.manifest_refresh_enabled;
  out["last_manifest_refresh_at"] = time_json(s.last_manifest_refresh_at);
  out["next_manifest_refresh_at"] = time_json(s.next_manifest_refresh_at);
  return dump_json(out, -1);
}

}  // namespace corvane
