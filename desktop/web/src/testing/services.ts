// Service records as the control API's service list writes them, for tests: `service` gives a
// running binary service, changed by the fields given (`status` fields merge into its status).
import type { ServiceInstance, ServiceStatus } from "../api/types";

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
