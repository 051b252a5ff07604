import { describe, expect, it } from "vitest";
import { formatSyncUptime, formatTimeAgo } from "./sync-formats";
import { assessSyncStatus, syncStatusDetails } from "./sync-status";

// A healthy document: connected, no error, both directions synced, nothing pending; `change`
// replaces whole sections.
function doc(change: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    connection: { state: "connected", lastError: null, uptime: 90_000_000, reconnectAttempts: 2 },
    downstream: { status: "synced", mode: "live", pendingLogs: 0, lastSyncTime: "2026-12-16T11:58:00Z" },
    upstream: { status: "synced", queueSize: 0, lastPushTime: 1_797_411_600_000 },
    workers: { pull: { status: "running" }, push: { status: "idle" } },
    ...change,
  };
}
const connected = { state: "connected", lastError: null };
const down = (fields: Record<string, unknown>) => ({ status: "synced", mode: "live", pendingLogs: 0, ...fields });
const up = (fields: Record<string, unknown>) => ({ status: "synced", queueSize: 0, ...fields });

describe("assessSyncStatus", () => {
  it.each<[string, unknown, string, string]>([
    ["no document", null, "Unknown", "question"],
    ["everything synced", doc(), "Synced", "check"],
    ["connected, one direction not yet synced", doc({ upstream: up({ status: "idle" }) }), "Connected", "check"],
    ["10 pending", doc({ downstream: down({ pendingLogs: 4 }), upstream: up({ queueSize: 6 }) }), "Synced", "check"],
    ["11 pending in all", doc({ downstream: down({ pendingLogs: 5 }), upstream: up({ queueSize: 6 }) }), "11 Pending", "warning"],
    ["101 pending in all", doc({ downstream: down({ pendingLogs: 100 }), upstream: up({ queueSize: 1 }) }), "101 Pending", "error"],
    ["101 pending while syncing", doc({ downstream: down({ pendingLogs: 101, status: "syncing" }) }), "101 Pending", "error"],
    ["downstream syncing", doc({ downstream: down({ status: "syncing" }) }), "Syncing", "warning"],
    ["upstream syncing with 50 pending", doc({ upstream: up({ status: "syncing", queueSize: 50 }) }), "Syncing", "warning"],
    ["a stale downstream", doc({ downstream: down({ mode: "stale" }) }), "Initial Sync", "warning"],
    ["a stale downstream with 100 pending", doc({ downstream: down({ mode: "stale", pendingLogs: 100 }) }), "Initial Sync", "warning"],
    ["reconnecting, all else synced", doc({ connection: { state: "reconnecting", lastError: null } }), "Reconnecting", "error"],
    ["reconnecting with an error", doc({ connection: { state: "reconnecting", lastError: "reset" } }), "Reconnecting", "error"],
    ["connected with an error", doc({ connection: { ...connected, lastError: "timeout" } }), "Disconnected", "error"],
    ["connected without a lastError field", doc({ connection: { state: "connected" } }), "Disconnected", "error"],
    ["another connection state", doc({ connection: { state: "closed", lastError: null } }), "Disconnected", "error"],
    ["pending counts that are no numbers", doc({ downstream: down({ pendingLogs: "500" }), upstream: up({ queueSize: null }) }), "Synced", "check"],
    // Sections missing altogether read as missing fields.
    ["no connection section", doc({ connection: undefined }), "Disconnected", "error"],
    ["a connection section that is null", doc({ connection: null }), "Disconnected", "error"],
    ["no downstream section", doc({ downstream: undefined }), "Connected", "check"],
    ["no upstream section, 11 pending downstream", doc({ upstream: undefined, downstream: down({ pendingLogs: 11 }) }), "11 Pending", "warning"],
    ["a document that is no object", "ok", "Disconnected", "error"],
    ["an empty document", {}, "Disconnected", "error"],
  ])("%s: %s with the %s icon", (_case, status, text, icon) => {
    expect(assessSyncStatus(status)).toEqual({ text, icon });
  });
});

describe("syncStatusDetails", () => {
  const now = Date.parse("2026-12-16T12:00:00Z");
  const lines = (status: unknown) => Object.fromEntries(syncStatusDetails(status, now).map((line) => [line.label, line.value]));

  it("lists the ten lines in order with the document's values", () => {
    expect(syncStatusDetails(doc(), now)).toEqual([
      { label: "Connection", value: "connected" },
      { label: "Uptime", value: "1d 1h" },
      { label: "Reconnects", value: "2" },
      { label: "Mode", value: "live" },
      { label: "Last Sync", value: "2m ago" },
      { label: "Downloads Pending", value: "0" },
      { label: "Uploads Pending", value: "0" },
      { label: "Last Push", value: "3h ago" },
      { label: "Pull Worker", value: "running" },
      { label: "Push Worker", value: "idle" },
    ]);
  });

  it.each<[string, unknown]>([
    ["empty sections", { connection: {}, downstream: {}, upstream: {}, workers: {} }],
    ["null fields", { connection: { state: null, uptime: null }, downstream: { mode: null, pendingLogs: null }, workers: { pull: null } }],
    ["no sections at all", {}],
    ["sections that are no objects", { connection: 3, downstream: "x", upstream: [], workers: true }],
  ])("fills in the defaults for %s", (_case, status) => {
    expect(lines(status)).toEqual({
      Connection: "unknown",
      Uptime: "N/A",
      Reconnects: "0",
      Mode: "unknown",
      "Last Sync": "Never",
      "Downloads Pending": "0",
      "Uploads Pending": "0",
      "Last Push": "Never",
      "Pull Worker": "inactive",
      "Push Worker": "inactive",
    });
  });
});

describe("formatSyncUptime", () => {
  it.each<[unknown, string]>([
    [undefined, "N/A"],
    [null, "N/A"],
    [0, "N/A"],
    ["90000", "N/A"],
    [999, "0s"],
    [59_000, "59s"],
    [60_000, "1m 0s"],
    [3_599_999, "59m 59s"],
    [3_600_000, "1h 0m"],
    [86_399_000, "23h 59m"],
    [86_400_000, "1d 0h"],
    [90_000_000, "1d 1h"],
    [10 * 86_400_000 + 5 * 3_600_000 + 59 * 60_000, "10d 5h"],
  ])("%j ms gives %s", (milliseconds, text) => {
    expect(formatSyncUptime(milliseconds)).toBe(text);
  });
});

describe("formatTimeAgo", () => {
  const now = Date.parse("2026-12-16T12:00:00Z");
  it.each<[unknown, string]>([
    [undefined, "Never"],
    [null, "Never"],
    ["2026-12-16T12:00:00Z", "Just now"],
    ["2026-12-16T11:59:00.001Z", "Just now"],
    ["2026-12-16T11:59:00Z", "1m ago"],
    ["2026-12-16T13:00:00Z", "Just now"],
    ["2026-12-16T11:00:00.001Z", "59m ago"],
    ["2026-12-16T11:00:00Z", "1h ago"],
    ["2026-12-15T12:00:00.001Z", "23h ago"],
    ["2026-12-15T12:00:00Z", "1d ago"],
    ["2026-12-16T13:00:00+02:00", "1h ago"],
    [now - 125_000, "2m ago"],
    [now - 3 * 86_400_000, "3d ago"],
    ["yesterday", "Invalid"],
    ["", "Invalid"],
    [{}, "Invalid"],
    [Number.NaN, "Invalid"],
  ])("%j gives %s", (time, text) => {
    expect(formatTimeAgo(time, now)).toBe(text);
  });
});
