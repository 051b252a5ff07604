// The sync settings that the stored overrides give the sync service "replid": whether it is
// configured, and the summary the sync card shows. The sync key and the field-encryption values
// are read here only to tell whether a key is there; they never leave this file.
import type { ServiceOverrides } from "../../api/types";
import type { SyncDetailLine } from "./sync-status";

export const SYNC_SERVICE = "replid";

const SUMMARY: readonly (readonly [key: string, label: string])[] = [
  ["SYNC_ORGANIZATION", "Organization"],
  ["SYNC_INSTANCE_ID", "Instance ID"],
  ["SYNC_REMOTE_URI", "Sync Server"],
];

function syncEnv(overrides: ServiceOverrides | null): Record<string, unknown> {
  const env: unknown = overrides?.[SYNC_SERVICE]?.env;
  return typeof env === "object" && env !== null ? (env as Record<string, unknown>) : {};
}

const isSet = (env: Record<string, unknown>, key: string) => Object.hasOwn(env, key) && env[key] !== null && env[key] !== undefined;

// Configured when the "replid" entry's env holds a SYNC_KEY that is not null (an empty text counts).
export function isSyncConfigured(overrides: ServiceOverrides | null): boolean {
  return isSet(syncEnv(overrides), "SYNC_KEY");
}

// The organization, instance id and sync server, in this order, for those that are set.
export function syncSettingsSummary(overrides: ServiceOverrides | null): SyncDetailLine[] {
  const env = syncEnv(overrides);
  return SUMMARY.filter(([key]) => isSet(env, key)).map(([key, label]) => ({ label, value: String(env[key]) }));
}
