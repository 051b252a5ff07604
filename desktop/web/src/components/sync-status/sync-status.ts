// What the sync service's status document says, for the sync card: one assessment (a text and an
// icon kind) and the lines of its details. The document is the service's own and is read without
// trust: a section (`connection`, `downstream`, `upstream`, `workers`) that is absent or not an
// object reads as a section whose fields are all missing, so no document can break the card.
import { formatSyncUptime, formatTimeAgo } from "./sync-formats";

export type SyncIconKind = "check" | "warning" | "error" | "question";

export interface SyncAssessment {
  text: string;
  icon: SyncIconKind;
}

export interface SyncDetailLine {
  label: string;
  value: string;
}

// The value at `path` in `document`: undefined when a step on the way is not an object; null stays.
function field(document: unknown, ...path: string[]): unknown {
  let value = document;
  for (const key of path) {
    if (typeof value !== "object" || value === null || !Object.hasOwn(value, key)) return undefined;
    value = (value as Record<string, unknown>)[key];
  }
  return value;
}

const missing = (value: unknown) => value === undefined || value === null;
const shown = (value: unknown, fallback: string) => (missing(value) ? fallback : String(value));
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The first matching row decides: no document; not connected or with a connection error; over 100
// pending; syncing or over 10 pending; else connected (synced when both directions say so).
export function assessSyncStatus(status: unknown): SyncAssessment {
  if (missing(status)) return { text: "Unknown", icon: "question" };
  const state = field(status, "connection", "state");
  if (state !== "connected" || field(status, "connection", "lastError") !== null) {
    return { text: state === "reconnecting" ? "Reconnecting" : "Disconnected", icon: "error" };
  }
  const pending = count(field(status, "downstream", "pendingLogs")) + count(field(status, "upstream", "queueSize"));
  if (pending > 100) return { text: `${pending} Pending`, icon: "error" };
  const down = field(status, "downstream", "status");
  const up = field(status, "upstream", "status");
  const stale = field(status, "downstream", "mode") === "stale";
  const syncing = stale || down === "syncing" || up === "syncing";
  if (syncing) return { text: stale ? "Initial Sync" : "Syncing", icon: "warning" };
  if (pending > 10) return { text: `${pending} Pending`, icon: "warning" };
  return { text: down === "synced" && up === "synced" ? "Synced" : "Connected", icon: "check" };
}

// The details of a status document, in the order the card's tooltip lists them.
export function syncStatusDetails(status: unknown, now = Date.now()): SyncDetailLine[] {
  return [
    { label: "Connection", value: shown(field(status, "connection", "state"), "unknown") },
    { label: "Uptime", value: formatSyncUptime(field(status, "connection", "uptime")) },
    { label: "Reconnects", value: shown(field(status, "connection", "reconnectAttempts"), "0") },
    { label: "Mode", value: shown(field(status, "downstream", "mode"), "unknown") },
    { label: "Last Sync", value: formatTimeAgo(field(status, "downstream", "lastSyncTime"), now) },
    { label: "Downloads Pending", value: shown(field(status, "downstream", "pendingLogs"), "0") },
    { label: "Uploads Pending", value: shown(field(status, "upstream", "queueSize"), "0") },
    { label: "Last Push", value: formatTimeAgo(field(status, "upstream", "lastPushTime"), now) },
    { label: "Pull Worker", value: shown(field(status, "workers", "pull", "status"), "inactive") },
    { label: "Push Worker", value: shown(field(status, "workers", "push", "status"), "inactive") },
  ];
}
