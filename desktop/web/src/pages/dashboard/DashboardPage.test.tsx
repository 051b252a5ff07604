// @vitest-environment happy-dom
import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Manifest, ServiceOverrides } from "../../api/types";
import { DEFAULT_MANIFEST_URL } from "../../settings";
import { type AppData, POLL_INTERVAL_MS } from "../../store/app-state";
import { appStore } from "../../store/app-store";
import type { FakeFetch, Reply } from "../../testing/fake-fetch";
import { fakeApi, renderApp, resetApp, slowly } from "../../testing/render-app";
import { orchestratorStatus, service } from "../../testing/services";

let api: FakeFetch;
const WEB = service("web");
const DASHBOARD = "Monitor and manage your services";

beforeEach(() => {
  api = fakeApi();
  api.json("GET", "/api/orchestrator/status", orchestratorStatus({ status: "stopped" }));
  api.json("GET", "/api/services/overrides", { error: "No overrides" }, 404);
});

afterEach(() => {
  resetApp();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// The store's poll runs on a fake clock: a test moves it on by whole polls and looks at the requests
// the page made. Everything else (the page scripts' loading, the answers) runs as it would.
function pollingByHand() {
  vi.useFakeTimers({ toFake: ["setInterval"] });
}

async function polls(count: number) {
  for (let i = 0; i < count; i++) await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS));
}

const posts = () => api.requests.filter((r) => r.method === "POST").map((r) => r.path);

// An answer that the test gives when it chooses.
function held(): { route: () => Promise<Reply>; answer: (reply: Reply) => void } {
  let answer: (reply: Reply) => void = () => {};
  const pending = new Promise<Reply>((resolve) => (answer = resolve));
  return { route: () => pending, answer: (reply) => answer(reply) };
}

describe("the first-run setup", () => {
  beforeEach(pollingByHand);

  // The API as a fresh orchestrator has it: no manifest until one is set from a URL.
  function freshOrchestrator(setFromUrl: Reply = { status: 201, body: JSON.stringify({ version: "1", services: { web: {} } }) }) {
    let applied = false;
    api.json("GET", "/api/orchestrator/status", orchestratorStatus({ status: "stopped", reconciler: { manifest_version: null } }));
    api.on("GET", "/api/manifest", () => (applied ? { status: 200, body: '{"version":"1","services":{"web":{}}}' } : { status: 404, body: '{"error":"No manifest available"}' }));
    api.on("GET", "/api/services", () => ({ status: 200, body: JSON.stringify({ data: applied ? [WEB] : [], total: applied ? 1 : 0 }) }));
    api.on("POST", "/api/manifest/url", () => {
      if (typeof setFromUrl !== "string" && setFromUrl.status === 201) applied = true;
      return setFromUrl;
    });
    api.on("POST", "/api/orchestrator/start", { status: 204 });
  }

  it("sets the default manifest once the manifest read ended in a 404, then starts the orchestrator", async () => {
    freshOrchestrator();
    renderApp("/");
    await screen.findByText(DASHBOARD, {}, slowly);
    await screen.findByText("Corvane initialized");
    const sent = api.requests.filter((r) => r.method === "POST").map((r) => [r.path, r.body]);
    expect(sent).toEqual([
      ["/api/manifest/url", JSON.stringify({ url: DEFAULT_MANIFEST_URL })],
      ["/api/orchestrator/start", undefined],
    ]);
    expect(console.log).toHaveBeenCalledWith("Auto-initializing with default manifest...");
  });

  it("reports a failed setup once, shows it with its retry and does not try again while the route is shown", async () => {
    freshOrchestrator({ status: 400, body: '{"error":"Only HTTP/HTTPS URLs are allowed"}' });
    renderApp("/");
    await screen.findByText("Last error: Only HTTP/HTTPS URLs are allowed", {}, slowly);
    // The toast, and the screen that no longer says it loads.
    expect(screen.getAllByText("Failed to initialize. You can change manifest URL in Settings.")).toHaveLength(2);
    expect(screen.getByText("Initializing Corvane")).toBeTruthy();
    expect(screen.queryByText("Loading default configuration...")).toBeNull();
    expect(screen.getByRole("button", { name: "Retry Now" }).hasAttribute("disabled")).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Auto-initialization failed:", expect.anything());
    const reads = api.count("GET", "/api/services");
    await polls(3); // the polls go on, the setup is not made again
    expect(api.count("GET", "/api/services")).toBe(reads + 3);
    expect(posts()).toEqual(["/api/manifest/url"]);
  });

  it("shows the dashboard once a manifest arrives after a failed setup", async () => {
    freshOrchestrator({ status: 500, body: '{"error":"database is locked"}' });
    renderApp("/");
    await screen.findByText("Last error: database is locked", {}, slowly);

    // Another client sets a manifest: the next status names it.
    api.json("GET", "/api/orchestrator/status", orchestratorStatus({ status: "stopped", reconciler: { manifest_version: "2" } }));
    api.json("GET", "/api/manifest", { version: "2", services: { web: {} } });
    api.json("GET", "/api/services", { data: [WEB], total: 1 });
    await polls(1);
    expect(await screen.findByText(DASHBOARD)).toBeTruthy();
    expect(posts()).toEqual(["/api/manifest/url"]);
  });

  // Anything but a 404 leaves whatever manifest the orchestrator may have alone.
  it.each<[string, Reply, string]>([
    ["an existing manifest", { status: 200, body: '{"version":"1","services":{"web":{}}}' }, DASHBOARD],
    ["a failed manifest read", { status: 500, body: '{"error":"database is locked"}' }, "Initializing Corvane"],
    ["a manifest read without an answer", "refuse", "Initializing Corvane"],
  ])("after %s sets nothing", async (_case, manifestReply, shown) => {
    api.on("GET", "/api/manifest", manifestReply);
    api.json("GET", "/api/services", { data: [WEB], total: 1 });
    renderApp("/");
    await screen.findByText(shown, {}, slowly);
    await polls(2);
    expect(api.count("GET", "/api/services")).toBe(3);
    expect(posts()).toEqual([]);
  });

  it("keeps the initialising screen for a manifest without services", async () => {
    api.json("GET", "/api/manifest", { version: "1", services: {} });
    api.json("GET", "/api/services", { data: [], total: 0 });
    renderApp("/");
    await screen.findByText("Initializing Corvane", {}, slowly);
    await polls(2);
    expect(screen.getByText("Loading default configuration...")).toBeTruthy();
    expect(posts()).toEqual([]);
  });
});

describe("a manifest read that fails at the start", () => {
  beforeEach(pollingByHand);

  // Failed reads while the services run: the screen says why and still loads; once the manifest
  // answers, the next status read reads it and the dashboard follows. Nothing is set from the default
  // address.
  it.each<[string, Reply, string]>([
    ["an error status", { status: 500, body: '{"error":"database is locked"}' }, "Last error: Server error: database is locked"],
    ["an answer of another shape", { status: 200, body: '{"version":1}' }, "Last error: Unknown error: Unexpected answer: version: Invalid type"],
    ["no answer", "refuse", "Last error: Network error: Failed to connect to the Corvane service"],
  ])("with %s is made again, and the dashboard follows", async (_case, failure, shown) => {
    let failing = true;
    api.on("GET", "/api/manifest", () => (failing ? failure : { status: 200, body: '{"version":"1","services":{"web":{}}}' }));
    api.json("GET", "/api/services", { data: [WEB], total: 1 });
    renderApp("/");
    await screen.findByText(shown, { exact: false }, slowly);
    expect(screen.getByText("Loading default configuration...")).toBeTruthy();
    const reads = api.count("GET", "/api/manifest");
    await polls(2);
    expect(api.count("GET", "/api/manifest")).toBe(reads + 2);

    failing = false;
    await polls(1);
    expect(await screen.findByText(DASHBOARD)).toBeTruthy();
    expect(posts()).toEqual([]);
  });
});

describe("a reset, then the same manifest version set from outside", () => {
  beforeEach(pollingByHand);

  // The orchestrator is stopped and still names version 1 after its database was reset; the page
  // holds no manifest. Then another client sets version 1 again.
  async function resetThenSetFromOutside() {
    api.json("GET", "/api/orchestrator/status", orchestratorStatus({ status: "stopped", reconciler: { manifest_version: "1" } }));
    api.json("GET", "/api/services", { data: [WEB], total: 1 });
    api.json("GET", "/api/manifest", { error: "No manifest available" }, 404);
    api.on("POST", "/api/orchestrator/reset_database", { status: 204 });
    const { router } = renderApp("/settings");
    await screen.findByText("Danger Zone", {}, slowly);
    await act(() => appStore.getState().resetDatabase());
    expect(appStore.getState().manifest).toBeNull();
    api.json("GET", "/api/manifest", { version: "1", services: { web: {} } });
    return router;
  }

  it.each<[string, number]>([
    ["at once", 0],
    ["after the next status read", 1],
  ])("a visit of the dashboard %s shows that manifest and sets nothing over it", async (_case, pollsBefore) => {
    const router = await resetThenSetFromOutside();
    await polls(pollsBefore);
    if (pollsBefore > 0) expect(appStore.getState().manifest?.version).toBe("1");
    await act(() => router.navigate({ to: "/" }));
    expect(await screen.findByText(DASHBOARD, {}, slowly)).toBeTruthy();
    expect(posts()).toEqual(["/api/orchestrator/reset_database"]);
  });
});

describe("the sync key", () => {
  const CONFIGURE = "Sign in to configure sync for this device";
  const withReplid: Manifest = { version: "1", services: { replid: {} as never, web: {} as never } };
  it.each<[string, string, Manifest, ServiceOverrides | null]>([
    ["no overrides", CONFIGURE, withReplid, null],
    ["an empty key", CONFIGURE, withReplid, { replid: { env: { SYNC_KEY: "" } } }],
    ["another service's key", CONFIGURE, withReplid, { web: { env: { SYNC_KEY: "k" } } }],
    ["a key", DASHBOARD, withReplid, { replid: { env: { SYNC_KEY: "k" } } }],
    ["no sync service", DASHBOARD, { version: "1", services: { web: {} as never } }, null],
  ])("with %s the route shows %s", async (_case, shown, manifest, overrides) => {
    api.json("GET", "/api/manifest", manifest);
    api.json("GET", "/api/services", { data: [WEB], total: 1 });
    if (overrides) api.json("GET", "/api/services/overrides", overrides);
    const { router } = renderApp("/");
    await screen.findByText(shown, {}, slowly);
    expect(router.state.location.pathname).toBe(shown === CONFIGURE ? "/configure" : "/");
  });

  // A configured sync service whose overrides answer after the manifest and the services, or fail
  // first: the route waits for their answer and never goes to the sign-in.
  describe("with overrides that answer late", () => {
    beforeEach(pollingByHand);
    const CONFIGURED = JSON.stringify({ replid: { env: { SYNC_KEY: "k" } } });

    it.each<[string, (overrides: ReturnType<typeof held>) => Promise<void>]>([
      ["after the manifest and the services", async ({ answer }) => answer({ status: 200, body: CONFIGURED })],
      ["after a few polls", async ({ answer }) => {
        await polls(2);
        answer({ status: 200, body: CONFIGURED });
      }],
      ["after failing once", async ({ answer }) => {
        api.on("GET", "/api/services/overrides", { status: 200, body: CONFIGURED }); // for the next read
        answer({ status: 500, body: '{"error":"database is locked"}' });
        await polls(1);
        expect(api.count("GET", "/api/services/overrides")).toBe(2);
      }],
    ])("%s", async (_case, answerOverrides) => {
      const overrides = held();
      api.json("GET", "/api/manifest", withReplid);
      api.json("GET", "/api/services", { data: [service("replid"), WEB], total: 2 });
      api.on("GET", "/api/services/overrides", overrides.route);
      const { router } = renderApp("/");
      const paths: string[] = [];
      router.history.subscribe(() => paths.push(router.history.location.pathname));
      await screen.findByText(DASHBOARD, {}, slowly);
      await answerOverrides(overrides);
      await polls(1);
      expect(appStore.getState().serviceOverrides).toEqual(JSON.parse(CONFIGURED));
      expect(screen.getByText(DASHBOARD)).toBeTruthy();
      expect(paths).toEqual([]);
      expect(router.state.location.pathname).toBe("/");
    });
  });
});

describe("the screens by the store's connection", () => {
  const connected: Partial<AppData> = { connectionState: "connected", manifest: { version: "1", services: {} }, services: [WEB] };
  it.each<[string, string, Partial<AppData>]>([
    ["connecting", "Starting Corvane", { connectionState: "connecting" }],
    ["waiting", "Attempt 3 of 5", { connectionState: "waiting", retryCount: 3, nextRetryIn: 4, lastError: "Network error" }],
    ["waiting at the last retry", "Service Unavailable", { connectionState: "waiting", retryCount: 5, lastError: "Network error" }],
    ["given up", "Service Unavailable", { connectionState: "error", retryCount: 6 }],
    ["connected without a manifest", "Initializing Corvane", { connectionState: "connected" }],
    ["connected with services", DASHBOARD, connected],
  ])("%s shows %s", async (_case, shown, state) => {
    renderApp("/", async () => false); // the store stays as the test sets it
    await screen.findByText("Corvane v1.1.0", {}, slowly);
    act(() => appStore.setState(state));
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it("retries by resetting the connection and reloading the page", async () => {
    const reload = vi.fn();
    vi.stubGlobal("location", { ...window.location, reload });
    renderApp("/", async () => false);
    await screen.findByText("Corvane v1.1.0", {}, slowly);
    act(() => appStore.setState({ connectionState: "error", retryCount: 6, lastError: "Network error" }));
    fireEvent.click(await screen.findByRole("button", { name: "Try Again" }));
    expect(reload).toHaveBeenCalledOnce();
    expect(appStore.getState()).toMatchObject({ connectionState: "connecting", retryCount: 0, lastError: null });
  });
});
