// The control API's JSON records as the front end reads them: only the fields it touches. Keys are
// written as the API writes them (snake case); times are RFC 3339 texts in UTC.

export type MergeStrategy = "merge" | "replace";

export interface ServiceOverride {
  env?: Record<string, string>;
  env_merge_strategy?: MergeStrategy;
  args?: string[];
  args_merge_strategy?: MergeStrategy;
}

// Service name to its override; no wrapper key.
export type ServiceOverrides = Record<string, ServiceOverride>;

export interface RestartConfig {
  mode: string;
  attempts?: number;
  delay?: string;
  max_delay?: string;
}

// One service of a manifest, as the manifest routes write it.
export interface Service {
  name?: string;
  label?: string;
  description?: string;
  type?: "binary" | "static";
  port?: number;
  env?: Record<string, string>;
  restart?: RestartConfig;
  [field: string]: unknown;
}

export interface Manifest {
  version: string;
  services: Record<string, Service>;
  source?: string;
  applied_at?: string;
  [field: string]: unknown;
}

export type ServiceState = "Stopped" | "Downloading" | "Starting" | "Running" | "Stopping" | "Failed";

export interface HealthInfo {
  status: "unknown" | "healthy" | "unhealthy";
  status_reason?: string;
  consecutive_failures: number;
  last_check: string | null;
  next_check: string | null;
}

export interface RestartInfo {
  count: number;
  last_restart: string | null;
  next_eligible: string | null;
  consecutive_failures: number;
}

export interface ServiceStatus {
  state: ServiceState;
  pid: number | null;
  port: number | null;
  started_at: string | null;
  stopped_at: string | null;
  error_message: string | null;
  health: HealthInfo;
  restart: RestartInfo;
  stdout_path: string | null;
  stderr_path: string | null;
}

// One entry of the service list: the service's manifest fields at the top level, then its status.
export interface ServiceInstance {
  name: string;
  label: string;
  description?: string;
  type: "binary" | "static";
  port?: number;
  env?: Record<string, string>;
  restart?: RestartConfig;
  status: ServiceStatus;
}

export interface LogEntry {
  timestamp: string;
  level: "info" | "error";
  message: string;
  source: "stdout" | "stderr";
}

export interface HostInfo {
  platform: string;
  arch: string;
  lan_ip: string;
}

export interface ReconcilerStatus {
  status: "running" | "stopped";
  manifest_version: string | null;
  last_reconciliation_at: string | null;
  next_reconciliation_at: string | null;
  services_total: number;
  services_running: number;
  services_stopped: number;
  services_failed: number;
  services_starting: number;
  services_downloading: number;
  services_initializing: number;
  services_not_supported: number;
}

export interface OrchestratorStatus {
  status: "running" | "stopped";
  version: string;
  started_at: string;
  host: HostInfo;
  reconciler: ReconcilerStatus;
  manifest_refresh_enabled: boolean;
  last_manifest_refresh_at: string | null;
  next_manifest_refresh_at: string | null;
}

export interface PaginatedResponse<T> {
  data: T[];
  total: number;
}
