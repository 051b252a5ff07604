// The control API's JSON records as the front end reads them, each a schema that the client checks
// every answer against (see control-api-client.ts), with its type taken from the schema. Keys are
// written as the API writes them (snake case); times are RFC 3339 texts in UTC. The schemas name
// only the fields the front end relies on and allow any other; they check and change nothing (no
// defaults, no transformations), so the client passes on the answer as it came and a record shown
// whole (a JSON view) loses nothing.
import * as v from "valibot";

// An object keyed by name; a list, which is an object too, is not one.
function byName<T extends v.GenericSchema>(entry: T) {
  return v.pipe(
    v.custom<object>((value) => !Array.isArray(value), "Invalid type: Expected Object but received Array"),
    v.record(v.string(), entry),
  );
}

const text = v.string();
const count = v.number();
const maybeText = v.nullable(text);
const textMap = byName(v.string());
const mergeStrategy = v.picklist(["merge", "replace"]);
const serviceType = v.picklist(["binary", "static"]);

export type MergeStrategy = v.InferOutput<typeof mergeStrategy>;

const serviceOverride = v.looseObject({
  env: v.optional(textMap),
  env_merge_strategy: v.optional(mergeStrategy),
  args: v.optional(v.array(text)),
  args_merge_strategy: v.optional(mergeStrategy),
});
export type ServiceOverride = v.InferOutput<typeof serviceOverride>;

// Service name to its override; no wrapper key.
export const serviceOverridesSchema = byName(serviceOverride);
export type ServiceOverrides = v.InferOutput<typeof serviceOverridesSchema>;

const restartConfig = v.looseObject({
  mode: text,
  attempts: v.optional(count),
  delay: v.optional(text),
  max_delay: v.optional(text),
});
export type RestartConfig = v.InferOutput<typeof restartConfig>;

// One service of a manifest, as the manifest routes write it.
const service = v.looseObject({
  name: v.optional(text),
  label: v.optional(text),
  description: v.optional(text),
  type: v.optional(serviceType),
  port: v.optional(count),
  env: v.optional(textMap),
  restart: v.optional(restartConfig),
});
export type Service = v.InferOutput<typeof service>;

export const manifestSchema = v.looseObject({
  version: text,
  services: byName(service),
  source: v.optional(text),
  applied_at: v.optional(text),
});
export type Manifest = v.InferOutput<typeof manifestSchema>;

const serviceState = v.picklist(["Stopped", "Downloading", "Starting", "Running", "Stopping", "Failed"]);
export type ServiceState = v.InferOutput<typeof serviceState>;

export const healthInfoSchema = v.looseObject({
  status: v.picklist(["unknown", "healthy", "unhealthy"]),
  status_reason: v.optional(text),
  consecutive_failures: count,
  last_check: maybeText,
  next_check: maybeText,
});
export type HealthInfo = v.InferOutput<typeof healthInfoSchema>;

const restartInfo = v.looseObject({
  count,
  last_restart: maybeText,
  next_eligible: maybeText,
  consecutive_failures: count,
});
export type RestartInfo = v.InferOutput<typeof restartInfo>;

const serviceStatus = v.looseObject({
  state: serviceState,
  pid: v.nullable(count),
  port: v.nullable(count),
  started_at: maybeText,
  stopped_at: maybeText,
  error_message: maybeText,
  health: healthInfoSchema,
  restart: restartInfo,
  // Only a binary service has log files.
  stdout_path: v.optional(maybeText),
  stderr_path: v.optional(maybeText),
});
export type ServiceStatus = v.InferOutput<typeof serviceStatus>;

// One entry of the service list: the service's manifest fields at the top level, then its status.
export const serviceInstanceSchema = v.looseObject({
  name: text,
  label: text,
  description: v.optional(text),
  type: serviceType,
  port: v.optional(count),
  env: v.optional(textMap),
  restart: v.optional(restartConfig),
  status: serviceStatus,
});
export type ServiceInstance = v.InferOutput<typeof serviceInstanceSchema>;

export const logEntrySchema = v.looseObject({
  timestamp: text,
  level: v.picklist(["info", "error"]),
  message: text,
  source: v.picklist(["stdout", "stderr"]),
});
export type LogEntry = v.InferOutput<typeof logEntrySchema>;

const hostInfo = v.looseObject({ platform: text, arch: text, lan_ip: text });
export type HostInfo = v.InferOutput<typeof hostInfo>;

const runState = v.picklist(["running", "stopped"]);

const reconcilerStatus = v.looseObject({
  status: runState,
  manifest_version: maybeText,
  last_reconciliation_at: maybeText,
  next_reconciliation_at: maybeText,
  services_total: count,
  services_running: count,
  services_stopped: count,
  services_failed: count,
  services_starting: count,
  services_downloading: count,
  services_initializing: count,
  services_not_supported: count,
});
export type ReconcilerStatus = v.InferOutput<typeof reconcilerStatus>;

export const orchestratorStatusSchema = v.looseObject({
  status: runState,
  version: text,
  started_at: text,
  host: hostInfo,
  reconciler: reconcilerStatus,
  manifest_refresh_enabled: v.boolean(),
  last_manifest_refresh_at: maybeText,
  next_manifest_refresh_at: maybeText,
});
export type OrchestratorStatus = v.InferOutput<typeof orchestratorStatusSchema>;

// A list answer: its entries and their number.
export function pageSchema<T extends v.GenericSchema>(entry: T) {
  return v.looseObject({ data: v.array(entry), total: count });
}
export interface PaginatedResponse<T> {
  data: T[];
  total: number;
}
