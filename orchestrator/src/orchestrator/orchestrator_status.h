// OrchestratorStatus: the orchestrator's status report, and its JSON form.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "orchestrator/pipeline.h"  // kOrchestratorVersion
#include "reconciler/records/reconciler_status.h"
#include "util/time.h"

namespace corvane {

enum class OrchestratorStatusEnum { Running, Stopped };

struct HostInfo {
  std::string platform;  // the platform's operating-system word
  std::string arch;      // its architecture word
  std::string lan_ip;    // detected for every report; "127.0.0.1" when detection fails
};

struct OrchestratorStatus {
  OrchestratorStatusEnum status = OrchestratorStatusEnum::Stopped;
  std::string version{kOrchestratorVersion};
  Timestamp started_at{};
  HostInfo host;
  ReconcilerStatus reconciler;
  bool manifest_refresh_enabled = false;
  std::optional<Timestamp> last_manifest_refresh_at;
  std::optional<Timestamp> next_manifest_refresh_at;
};

// Compact JSON with the keys "status" ("running" or "stopped"), "version", "started_at", "host"
// ("platform", "arch", "lan_ip"), "reconciler" (the reconciler status's object),
// "manifest_refresh_enabled", "last_manifest_refresh_at", "next_manifest_refresh_at", in this order,
// every key always written (null for a missing time). Fails only for a text that is not UTF-8.
std::expected<std::string, std::string> write_orchestrator_status_json(const OrchestratorStatus& status);

}  // namespace corvane
