import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControlApiClient } from "../api/control-api-client";
import type { OrchestratorStatus, ServiceInstance, ServiceState } from "../api/types";
import { FakeFetch, type Reply } from "../testing/fake-fetch";
import { orchestratorStatus, service as serviceRecord } from "../testing/services";
import { createAppStore } from "./app-store";

const STATUS = "/api/orchestrator/status";
const LOG_LINE = { timestamp: "2026-12-16T11:00:00Z", level: "info", message: "up", source: "stdout" };
let api: FakeFetch;
let store: ReturnType<typeof createAppStore>;
let consoleSpies: Record<"log" | "warn" | "error", ReturnType<typeof vi.spyOn>>;

// An orchestrator without a manifest names no manifest version.
function status(services_running: number, state: OrchestratorStatus["status"] = "stopped"): OrchestratorStatus {
  return orchestratorStatus({ status: state, reconciler: { services_running, manifest_version: null } });
}

function service(name: string, state: ServiceState = "Running", port: number | null = 8090): ServiceInstance {
  return serviceRecord(name, { status: { state, port } });
}

// The API of a running orchestrator without manifest and overrides.
function upApi(): void {
  api.json("GET", STATUS, status(1));
  api.json("GET", "/api/services", { data: [service("web")], total: 1 });
  api.json("GET", "/api/manifest", { error: "No manifest available" }, 404);
  api.json("GET", "/api/services/overrides", { error: "No service overrides found" }, 404);
}

async function started(): Promise<void> {
  await store.getState().initialize();
}

beforeEach(() => {
  vi.useFakeTimers();
  api = new FakeFetch();
  api.install();
  store = createAppStore(new ControlApiClient("http://127.0.0.1:7340"));
  consoleSpies = {
    log: vi.spyOn(console, "log").mockImplementation(() => {}),
    warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
    error: vi.spyOn(console, "error").mockImplementation(() => {}),
  };
});

afterEach(() => {
  store.getState().cleanup();
  store.getState().stopReplidPolling();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("start", () => {
  it("reads everything once, treats missing overrides as none and records the missing manifest", async () => {
    upApi();
    await started();
    const s = store.getState();
    expect(consoleSpies.log).toHaveBeenCalledWith("Initializing app store...");
    expect(consoleSpies.log).toHaveBeenCalledWith("No service overrides found (404) - this is expected");
    expect(s.connectionState).toBe("connected");
    expect(s.services).toEqual([service("web")]);
    expect(s.serviceOverrides).toBeNull();
    expect(s.errors.serviceOverrides).toBeNull();
    expect(s.manifest).toBeNull();
    expect(s.errors.manifest).toMatchObject({ status: 404, message: "Resource not found", endpoint: "/api/manifest" });
    expect(s.isLoading).toMatchObject({ orchestrator: false, services: false, manifest: false, serviceOverrides: false });
  });

  it("starts one poll however often it is asked, also when a stop overtakes a start", async () => {
    upApi();
    // As a development build mounts the root twice: start, stop before the reads came back, start.
    const first = store.getState().initialize();
    store.getState().cleanup();
    const second = store.getState().initialize();
    await Promise.all([first, second, started()]);
    expect(consoleSpies.warn).toHaveBeenCalledWith("Store already initialized");
    const before = api.count("GET", "/api/services");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(api.count("GET", "/api/services")).toBe(before + 1);
  });
});

describe("polling", () => {
  it("reads status and services every 2 s and writes only what changed", async () => {
    upApi();
    await started();
    const writes: string[][] = [];
    store.subscribe((now, before) => writes.push(Object.keys(now).filter((k) => now[k as keyof typeof now] !== before[k as keyof typeof before])));

    await vi.advanceTimersByTimeAsync(2_000);
    expect(api.count("GET", STATUS)).toBe(2);
    expect(writes).toEqual([]);

    api.json("GET", "/api/services", { data: [service("web", "Stopped", null)], total: 1 });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(writes).toEqual([["services", "isLoading", "errors"]]);
    expect(store.getState().services[0]?.status.state).toBe("Stopped");
  });

  it("reads the manifest again when the status names another manifest version", async () => {
    upApi();
    await started();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(api.count("GET", "/api/manifest")).toBe(1);

    // A manifest set by another client: the next status names its version.
    api.json("GET", STATUS, orchestratorStatus({ status: "stopped", reconciler: { services_running: 1, manifest_version: "7" } }));
    api.json("GET", "/api/manifest", { version: "7", services: { web: {} } });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.getState().manifest?.version).toBe("7");
    await vi.advanceTimersByTimeAsync(4_000);
    expect(api.count("GET", "/api/manifest")).toBe(2);
  });

  // What a status read has the store read again: a manifest or overrides read that failed (a 404
  // of the manifest is an answer), and a manifest other than the one held, also when the status
  // itself has not changed (a reset while stopped leaves the old version in it).
  it.each<[string, () => void, () => void, number, number]>([
    // case, the API at the start, the API after it, manifest reads and overrides reads after 2 polls
    [
      "a manifest read out of time",
      () => {
        api.json("GET", STATUS, orchestratorStatus({ status: "stopped", reconciler: { manifest_version: "1" } }));
        api.on("GET", "/api/manifest", "hang");
      },
      () => api.json("GET", "/api/manifest", { version: "1", services: {} }),
      2,
      1,
    ],
    ["a failed overrides read", () => api.json("GET", "/api/services/overrides", { error: "locked" }, 500), () => api.json("GET", "/api/services/overrides", {}), 1, 2],
    ["no manifest and a status that names none", () => {}, () => {}, 1, 1],
    [
      "no manifest, a status that still names one, and then that version set again",
      () => api.json("GET", STATUS, orchestratorStatus({ status: "stopped", reconciler: { manifest_version: "1" } })),
      () => api.json("GET", "/api/manifest", { version: "1", services: {} }),
      2,
      1,
    ],
  ])("%s", async (_case, atStart, after, manifestReads, overridesReads) => {
    upApi();
    atStart();
    let done = false;
    void started().then(() => (done = true));
    while (!done) await vi.advanceTimersByTimeAsync(500); // a read out of time ends after 10 s
    after();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(api.count("GET", "/api/manifest")).toBe(manifestReads);
    expect(api.count("GET", "/api/services/overrides")).toBe(overridesReads);
    const s = store.getState();
    expect(s.errors.serviceOverrides).toBeNull();
    if (manifestReads > 1) expect(s.manifest?.version).toBe("1");
    await vi.advanceTimersByTimeAsync(4_000); // once it holds what the status names, no more reads
    expect(api.count("GET", "/api/manifest")).toBe(manifestReads);
  });

  it("keeps the last data when a read fails", async () => {
    upApi();
    await started();
    api.on("GET", "/api/services", { status: 500 });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.getState().services).toEqual([service("web")]);
    expect(store.getState().errors.services).toMatchObject({ status: 500, message: "Server error" });
    expect(consoleSpies.error).toHaveBeenCalledWith("Failed to fetch services:", expect.anything());

    upApi(); // the same list again: the failure record goes, the list stays as it was
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.getState().errors.services).toBeNull();
    expect(store.getState().services).toEqual([service("web")]);
  });

  it("starts no status read while one is still under way", async () => {
    upApi();
    await started();
    api.on("GET", STATUS, "hang");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(api.mostInFlight.get(`GET ${STATUS}`)).toBe(1);
    expect(api.count("GET", STATUS)).toBe(1 + 6); // the first read, then one chain: 10 s per attempt, 0.5 s apart
    expect(api.count("GET", "/api/services")).toBe(1 + 30);
  });
});

describe("answers of another shape", () => {
  // Each read given a 200 answer that is not its record: the failure is recorded like a body that
  // is not JSON, the start ends and the poll goes on, and a later good answer is stored.
  const cases: [string, string, unknown, string, string][] = [
    ["a list without entries", "/api/services", { total: 0 }, "services", "data: "],
    ["a list whose entries are null", "/api/services", { data: null }, "services", "data: "],
    ["a service without its status", "/api/services", { data: [{ name: "web", label: "web", type: "binary" }], total: 1 }, "services", "data.0.status: "],
    ["a status without its host", STATUS, { status: "running" }, "orchestrator", "version: "],
    ["a status of another state", STATUS, { ...status(1), status: "paused" }, "orchestrator", "status: "],
    ["a manifest without a version", "/api/manifest", { services: {} }, "manifest", "version: "],
    ["overrides that are not objects", "/api/services/overrides", { web: "SYNC_KEY=x" }, "serviceOverrides", "web: "],
  ];

  it.each(cases)("%s is a failure of its read and the store goes on", async (_name, path, answer, key, where) => {
    upApi();
    api.json("GET", path, answer);
    const start = started();
    await vi.advanceTimersByTimeAsync(5_000); // a status read tries ten times, 500 ms apart
    await start;
    expect(store.getState().errors[key]).toMatchObject({ status: 500, message: "Unknown error", endpoint: path });
    expect(store.getState().errors[key]?.details).toMatch(new RegExp(`^Unexpected answer: ${where.replace(/\./g, "\\.")}`));
    expect(store.getState()).toMatchObject({ _isInitialized: true, services: path === "/api/services" ? [] : [service("web")] });
    expect(store.getState().orchestratorStatus).toEqual(path === STATUS ? null : status(1));

    upApi();
    const reads = api.count("GET", "/api/services");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(api.count("GET", "/api/services")).toBe(reads + 1);
    expect(store.getState()).toMatchObject({ connectionState: "connected", services: [service("web")], orchestratorStatus: status(1) });
    if (key === "services" || key === "orchestrator") expect(store.getState().errors[key]).toBeNull();
  });
});

describe("answers out of order", () => {
  // An answer held back until the test lets it go.
  function heldBack(reply: Reply) {
    let release = () => {};
    const answer = new Promise<Reply>((resolve) => (release = () => resolve(reply)));
    return { answer, release };
  }

  it("keeps a stop's own follow-up read over a poll that left before the stop", async () => {
    upApi();
    await started();
    const poll = heldBack({ status: 200, body: JSON.stringify({ data: [service("web")], total: 1 }) });
    api.on("GET", "/api/services", () => poll.answer);
    await vi.advanceTimersByTimeAsync(2_000); // the poll's read leaves and waits
    api.on("POST", "/api/services/web/stop", { status: 204 });
    api.json("GET", "/api/services", { data: [service("web", "Stopping")], total: 1 });
    await store.getState().stopService("web");
    expect(store.getState().services[0]?.status.state).toBe("Stopping");

    poll.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().services[0]?.status.state).toBe("Stopping");
    expect(store.getState().isLoading.services).toBe(false);
  });

  // Two reads of one key, the first left first and lands last: only the second is kept.
  const cases: [string, string, Reply, Reply, () => Promise<void>, () => unknown, unknown][] = [
    [
      "a status read",
      STATUS,
      { status: 200, body: JSON.stringify(status(1, "stopped")) },
      { status: 200, body: JSON.stringify(status(1, "running")) },
      () => store.getState().fetchOrchestratorStatus(),
      () => store.getState().orchestratorStatus?.status,
      "running",
    ],
    [
      "a failed list read",
      "/api/services",
      { status: 500 },
      { status: 200, body: JSON.stringify({ data: [service("web", "Stopped")], total: 1 }) },
      () => store.getState().fetchServices(),
      () => [store.getState().services[0]?.status.state, store.getState().errors.services],
      ["Stopped", null],
    ],
    [
      "a manifest read that found one",
      "/api/manifest",
      { status: 200, body: JSON.stringify({ version: "old", services: {} }) },
      { status: 404 },
      () => store.getState().fetchManifest(),
      () => store.getState().manifest,
      null,
    ],
  ];

  it.each(cases)("drops %s that left first and lands last", async (_name, path, first, second, read, seen, expected) => {
    const late = heldBack(first);
    let reads = 0;
    api.on("GET", path, () => (++reads === 1 ? late.answer : second));
    const older = read();
    await read();
    expect(reads).toBe(2);
    late.release();
    await older;
    expect(seen()).toEqual(expected);
    expect(Object.values(store.getState().isLoading)).not.toContain(true);
  });

  it("keeps a set manifest over a manifest read that left before it", async () => {
    const late = heldBack({ status: 200, body: JSON.stringify({ version: "old", services: {} }) });
    api.on("GET", "/api/manifest", () => late.answer);
    const older = store.getState().fetchManifest();
    api.json("POST", "/api/manifest/url", { version: "new", services: {} });
    api.json("GET", "/api/services", { data: [], total: 0 });
    await store.getState().setManifestFromUrl("http://127.0.0.1:9/m.json");
    late.release();
    await older;
    expect(store.getState().manifest?.version).toBe("new");
  });
});

describe("connection", () => {
  it("backs off 1, 2, 4, 8 and 16 s, then gives up with the count at 5", async () => {
    const waits: number[] = [];
    for (let attempt = 1; attempt <= 5; attempt++) {
      store.getState().retryConnection();
      const s = store.getState();
      expect([s.connectionState, s.retryCount]).toEqual(["waiting", attempt]);
      waits.push(s.nextRetryIn);
    }
    expect(waits).toEqual([1, 2, 4, 8, 16]);

    api.on("GET", STATUS, "refuse");
    const read = store.getState().fetchOrchestratorStatus(false);
    await vi.advanceTimersByTimeAsync(5_000);
    await read;
    expect(store.getState()).toMatchObject({ connectionState: "error", retryCount: 5, lastError: "Network error" });
  });

  it("counts a wait down each second, then connects again", async () => {
    upApi();
    store.setState({ retryCount: 2 });
    store.getState().retryConnection();
    const seen: number[] = [];
    for (let second = 0; second < 3; second++) {
      await vi.advanceTimersByTimeAsync(1_000);
      seen.push(store.getState().nextRetryIn);
    }
    expect(seen).toEqual([3, 2, 1]);
    expect(store.getState().connectionState).toBe("waiting");
    expect(consoleSpies.log).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(consoleSpies.log).toHaveBeenCalledWith("Initializing app store...");
    expect(store.getState()).toMatchObject({ nextRetryIn: 0, connectionState: "connected", _isInitialized: true });
  });

  it("waits after a lost connection and is connected again at the next read, though the status is unchanged", async () => {
    upApi();
    await started();
    api.on("GET", STATUS, "refuse");
    await vi.advanceTimersByTimeAsync(2_000 + 4_500);
    expect(store.getState()).toMatchObject({ connectionState: "waiting", retryCount: 1, lastError: "Network error" });

    api.json("GET", STATUS, status(1)); // the same status as before the outage
    await vi.advanceTimersByTimeAsync(2_000);
    const s = store.getState();
    expect(s).toMatchObject({ connectionState: "connected", lastError: null, retryCount: 0, nextRetryIn: 0, _retryTimeout: null });
    expect(s.errors.orchestrator).toBeNull();
    // No countdown is left to turn the state back to "connecting".
    await vi.advanceTimersByTimeAsync(1_500);
    expect(store.getState().connectionState).toBe("connected");
  });

  it("survives more outages over its life than maxRetries", async () => {
    upApi();
    await started();
    for (let outage = 0; outage < 7; outage++) {
      api.on("GET", STATUS, "refuse");
      await vi.advanceTimersByTimeAsync(7_000);
      expect(store.getState()).toMatchObject({ retryCount: 1, lastError: "Network error" });
      expect(store.getState().connectionState).not.toBe("connected");
      api.json("GET", STATUS, status(1));
      await vi.advanceTimersByTimeAsync(2_000);
      expect(store.getState()).toMatchObject({ connectionState: "connected", retryCount: 0 });
    }
  });

  it.each([
    ["a time-out", "hang" as const, "Request timeout"],
    ["an error status", { status: 503 }, "Service unavailable"],
  ])("keeps the connection state after %s", async (_name, reply, message) => {
    upApi();
    await started();
    api.on("GET", STATUS, reply);
    const read = store.getState().fetchOrchestratorStatus(false);
    await vi.advanceTimersByTimeAsync(110_000);
    await read;
    expect(store.getState()).toMatchObject({ connectionState: "connected", lastError: message });
  });

  it("resets the connection fields on cleanup and resetConnectionState", async () => {
    store.getState().retryConnection();
    store.getState().resetConnectionState();
    expect(store.getState()).toMatchObject({ connectionState: "connecting", retryCount: 0, nextRetryIn: 0, _retryTimeout: null });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("changes", () => {
  it("records a conflict under the service's key and rejects", async () => {
    api.json("POST", "/api/services/web/start", { error: "Service already running" }, 409);
    await expect(store.getState().startService("web")).rejects.toMatchObject({ status: 409 });
    const s = store.getState();
    expect(s.isLoading["service-web"]).toBe(false);
    expect(s.errors["service-web"]).toMatchObject({ status: 409, message: "Conflict", details: "Service already running" });
    expect(consoleSpies.error).toHaveBeenCalledWith("Failed to start service web:", expect.anything());
  });

  it("reads its follow-ups one after the other once the change succeeded", async () => {
    upApi();
    api.on("POST", "/api/orchestrator/reset_data", { status: 204 });
    await store.getState().resetData();
    expect(api.requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      "POST /api/orchestrator/reset_data",
      `GET ${STATUS}`,
      "GET /api/services",
      "GET /api/manifest",
      "GET /api/services/overrides",
    ]);
    expect(store.getState().errors.resetData).toBeNull();
  });

  // After a reset the daemon may hold no manifest: the one shown before must go with it.
  it.each([
    ["resetDatabase", "reset_database", null],
    ["resetData", "reset_data", null],
    ["resetCache", "reset_cache", "1"],
  ] as const)("%s leaves the manifest the daemon holds afterwards", async (action, route, version) => {
    upApi();
    await started();
    // The orchestrator is stopped, as a reset needs; its status names the version it ran before.
    store.setState({ manifest: { version: "1", services: {} } });
    api.json("GET", STATUS, orchestratorStatus({ status: "stopped", reconciler: { manifest_version: "1" } }));
    api.on("POST", `/api/orchestrator/${route}`, { status: 204 });
    await store.getState()[action]();
    expect(store.getState().manifest?.version ?? null).toBe(version);
    if (version === null) expect(store.getState().errors.manifest).toMatchObject({ status: 404, message: "Resource not found" });
  });

  it("stores the overrides the API reads back, not the ones sent", async () => {
    api.on("POST", "/api/services/overrides", { status: 204 });
    api.json("GET", "/api/services/overrides", { web: { args: ["-v"], args_merge_strategy: "merge" } });
    await store.getState().updateServiceOverrides({ web: { args: ["-v"] } });
    expect(JSON.parse(api.requests[0]?.body ?? "")).toEqual({ web: { args: ["-v"] } });
    expect(store.getState().serviceOverrides).toEqual({ web: { args: ["-v"], args_merge_strategy: "merge" } });
  });

  it("gives the logs to the caller and keeps only a loading flag", async () => {
    let flagWhileReading: boolean | undefined;
    api.on("GET", "/api/services/web/logs?lines=100", () => {
      flagWhileReading = store.getState().isLoading.serviceLogs;
      return { status: 200, body: JSON.stringify({ data: [LOG_LINE], total: 1 }) };
    });
    await expect(store.getState().fetchServiceLogs("web")).resolves.toEqual([LOG_LINE]);
    expect(flagWhileReading).toBe(true);
    await expect(store.getState().fetchServiceLogs("db", 5)).rejects.toMatchObject({ status: 404 });
    expect(store.getState().isLoading.serviceLogs).toBe(false);
    expect(store.getState().errors).toEqual({});
  });

  it("applies a history entry by its version", async () => {
    const older = { version: "1", services: {} };
    store.setState({ manifestVersions: [{ version: "2", services: {} }, older] });
    api.json("POST", "/api/manifest", older);
    api.json("GET", "/api/services", { data: [], total: 0 });
    await store.getState().applyManifestVersion("1");
    expect(store.getState().manifest).toEqual(older);
    await expect(store.getState().applyManifestVersion("3")).rejects.toThrow("Version not found");
  });
});

describe("replid status", () => {
  it.each([
    ["missing", [service("web")], "Replid service not found"],
    ["stopped", [service("replid", "Stopped")], "Replid service not running"],
    ["without a port", [service("replid", "Running", null)], "Replid service not running"],
  ])("keeps the last document when the service is %s", async (_name, services, error) => {
    store.setState({ services, replidStatus: { old: true } });
    await store.getState().fetchReplidStatus();
    expect(store.getState()).toMatchObject({ replidStatus: { old: true }, replidStatusError: error });
    expect(store.getState().replidStatusLastFetch).toBe(Date.now());
  });

  it("polls the running service's own port every 3 s", async () => {
    store.setState({ services: [service("replid", "Running", 8091)] });
    api.json("GET", "/status", { connection: {} });
    store.getState().startReplidPolling();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(api.requests.map((r) => r.url)).toEqual(Array(3).fill("http://localhost:8091/status"));
    expect(store.getState()).toMatchObject({ replidStatus: { connection: {} }, replidStatusError: null });
    store.getState().stopReplidPolling();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(api.requests).toHaveLength(3);
  });
});
