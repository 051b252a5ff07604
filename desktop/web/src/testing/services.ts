// Service records as the control API's service list writes them, for tests: `service` gives a
// running binary service, changed by the fields given (`status` fields merge into its status).
import type { HostInfo, OrchestratorStatus, ReconcilerStatus, ServiceInstance, ServiceStatus } from "../api/types";

type Change = Partial<Omit<ServiceInstance, "status">> & { status?: Partial<ServiceStatus> };

export function service(name: string, change: Change = {}): ServiceInstance {
  const { status, ...fields } = change;
  return {
    name,
    label: name.toUpperCase(),
    type: "binary",
    ...fields,
    status: {
      state: "Running",
      pid: 4242,
      port: null,
      started_at: null,
      stopped_at: null,
      error_message: null,
      health: { status: "unknown", consecutive_failures: 0, last_check: null, next_check: null },
      restart: { count: 0, last_restart: null, next_eligible: null, consecutive_failures: 0 },
      stdout_path: null,
      stderr_path: null,
      ...status,
    },
  };
}

// An RFC 3339 text `seconds` from now (negative: in the past).
export const inSeconds = (seconds: number, now = Date.now()) => new Date(now + seconds * 1000).toISOString();

// A text that would run script if it were ever written as HTML.
export const INJECTION = '<img src=x onerror="window.__injected=1">';

// The orchestrator's status as the control API writes it, changed by the fields given
// (`reconciler` and `host` fields merge into theirs).
export function orchestratorStatus(
  change: Partial<Omit<OrchestratorStatus, "reconciler" | "host">> & { reconciler?: Partial<ReconcilerStatus>; host?: Partial<HostInfo> } = {},
): OrchestratorStatus {
  const { reconciler, host, ...fields } = change;
  return {
    status: "running",
    version: "1.1.0",
    started_at: "2026-12-16T11:00:00Z",
    manifest_refresh_enabled: false,
    last_manifest_refresh_at: null,
    next_manifest_refresh_at: null,
    ...fields,
    host: { platform: "linux", arch: "x86_64", lan_ip: "192.168.1.20", ...host },
    reconciler: {
      status: "running",
      manifest_version: "1",
      last_reconciliation_at: null,
      next_reconciliation_at: null,
      services_total: 1,
      services_running: 1,
      services_stopped: 0,
      services_failed: 0,
      services_starting: 0,
      services_downloading: 0,
      services_initializing: 0,
      services_not_supported: 0,
      ...reconciler,
    },
  };
}
