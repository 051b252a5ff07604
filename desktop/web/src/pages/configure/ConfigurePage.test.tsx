// @vitest-environment happy-dom
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Organization } from "../../api/hosted-sync/hosted-sync-client";
import type { FakeFetch, Reply } from "../../testing/fake-fetch";
import { fakeApi, renderApp, resetApp, slowly } from "../../testing/render-app";
import { orchestratorStatus } from "../../testing/services";

let api: FakeFetch;
// The overrides document the fake control API holds (null: none stored).
let stored: string | null;
const org = (id: string, name: string): Organization => ({ id, name, type: "medical practice" });
const NORTH = org("o-north", "North Clinic");
const SOUTH = org("o-south", "South Clinic");
const MEMBERS = "/organization-members?uid=u%2F1&$expand=organization";
const OTHER_OVERRIDES = { web: { env: { PORT: "81" }, env_merge_strategy: "replace", args: ["-v"], args_merge_strategy: "merge" } };

beforeEach(() => {
  api = fakeApi();
  api.json("GET", "/api/orchestrator/status", orchestratorStatus());
  api.json("GET", "/api/services", { data: [], total: 0 });
  api.json("GET", "/api/manifest", { version: "1", services: { replid: {}, web: {} } });
  // The control API as it stores overrides: the posted document whole.
  stored = JSON.stringify({ ...OTHER_OVERRIDES, replid: { env: { SYNC_KEY: "" } } });
  api.on("GET", "/api/services/overrides", () => (stored === null ? { status: 404, body: '{"error":"No service overrides found"}' } : { status: 200, body: stored }));
  api.on("POST", "/api/services/overrides", (request) => {
    stored = request.body ?? null;
    return { status: 204 };
  });
  api.on("POST", "/api/services/replid/restart", { status: 204 });
  api.on("POST", "/api/orchestrator/start", { status: 204 });
  api.json("POST", "/auth/sign-in/email", { user: { id: "u/1", email: "ann@example.com", name: "Ann" }, token: "secret-token" });
  api.json("GET", MEMBERS, { data: [{ organization: NORTH }] });
  api.json("POST", "/system-relaydocks", { id: "sync-key-1", organization: "o-north" });
});

afterEach(() => {
  resetApp();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const field = (id: string) => document.getElementById(id) as HTMLInputElement;

async function signIn(password = "pw") {
  const view = renderApp("/configure");
  await screen.findByText("Sign in to configure sync for this device", {}, slowly);
  fireEvent.change(field("email"), { target: { value: "ann@example.com" } });
  fireEvent.change(field("password"), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
  return view;
}

const storedOverrides = () => JSON.parse(api.requests.filter((r) => r.method === "POST" && r.path === "/api/services/overrides")[0]?.body ?? "null");

describe("the sign-in", () => {
  it("reaches the organizations with the only one picked", async () => {
    await signIn(" ");
    await screen.findByText("Choose which organization to sync with");
    expect(screen.getByRole("button", { name: /North Clinic/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Medical Practice")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(false);
    const [signInRequest] = api.requests.filter((r) => r.path === "/auth/sign-in/email");
    expect(signInRequest?.url).toBe("https://api.corvane.app/auth/sign-in/email");
    expect(JSON.parse(signInRequest?.body ?? "")).toEqual({ email: "ann@example.com", password: " " });
    expect(new Headers(api.requests.find((r) => r.path === MEMBERS)?.headers).get("authorization")).toBe("Bearer secret-token");
  });

  it("waits for a choice among several, and the back arrow returns to the sign-in", async () => {
    api.json("GET", MEMBERS, { data: [{ organization: NORTH }, { organization: SOUTH }] });
    await signIn();
    await screen.findByText("Select the organization you want to sync with this device:");
    const continueButton = screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
    expect(continueButton.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /South Clinic/ }));
    expect(continueButton.disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByText("Sign in to configure sync for this device");
  });

  it.each<[string, string, Reply, string]>([
    ["a refused sign-in", "/auth/sign-in/email", { status: 401, body: '{"message":"Invalid email or password"}' }, "Invalid email or password"],
    ["no token", "/auth/sign-in/email", { status: 200, body: '{"user":{"id":"u/1"}}' }, "Authentication token not received"],
    ["a refused organization list", MEMBERS, { status: 500, body: "", statusText: "Internal Server Error" }, "Failed to fetch organizations: Internal Server Error"],
  ])("shows %s under Login Failed and as a toast", async (_case, path, reply, message) => {
    api.on(path === MEMBERS ? "GET" : "POST", path, reply);
    await signIn();
    await waitFor(() => expect(screen.getAllByText(message)).toHaveLength(2));
    expect(screen.getByText("Login Failed")).toBeTruthy();
    expect(screen.getByText("Sign in to configure sync for this device")).toBeTruthy();
  });

  it("says an account without organizations has none, without a toast", async () => {
    api.json("GET", MEMBERS, { data: [{ organization: null }] });
    await signIn();
    await screen.findByText("No organizations found for this account");
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(screen.getAllByText("No organizations found for this account")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
  });

  it("never sends credentials to a plain-http address of another host, nor writes them anywhere", async () => {
    renderApp("/configure");
    await screen.findByText("Sign in to configure sync for this device", {}, slowly);
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.change(field("api-server"), { target: { value: "http://api.corvane.app" } });
    fireEvent.change(field("email"), { target: { value: "ann@example.com" } });
    fireEvent.change(field("password"), { target: { value: "hunter2-secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await waitFor(() => expect(screen.getAllByText(/must use https/)).toHaveLength(2));
    expect(api.requests.filter((r) => r.path.startsWith("/auth"))).toEqual([]);
    const written = [console.log, console.warn, console.error].flatMap((f) => vi.mocked(f).mock.calls).map((c) => JSON.stringify(c));
    expect(written.filter((line) => line.includes("hunter2-secret"))).toEqual([]);
    expect(document.body.textContent).not.toContain("hunter2-secret");
  });
});

describe("the configuration", () => {
  async function configure() {
    const view = await signIn();
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    return view;
  }

  it("stores the sync settings beside the other services' overrides, restarts the sync service and returns to the dashboard", async () => {
    const { router } = await configure();
    await screen.findByText("Replid service configured for North Clinic");
    expect(screen.getByText("Sync configuration saved")).toBeTruthy();
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    const document = storedOverrides();
    expect(Object.keys(document)).toEqual(["web", "replid"]);
    expect(document.web).toEqual(OTHER_OVERRIDES.web);
    expect(Object.keys(document.replid)).toEqual(["env", "env_merge_strategy", "args", "args_merge_strategy"]);
    expect(Object.keys(document.replid.env)).toEqual(["SYNC_KEY", "SYNC_ORGANIZATION", "SYNC_REMOTE_URI", "SYNC_INSTANCE_ID"]);
    expect(document.replid).toMatchObject({
      env: { SYNC_KEY: "sync-key-1", SYNC_ORGANIZATION: "o-north", SYNC_REMOTE_URI: "https://sync.corvane.app" },
      env_merge_strategy: "merge",
      args: [],
      args_merge_strategy: "merge",
    });
    expect(document.replid.env.SYNC_INSTANCE_ID).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(api.count("POST", "/api/services/replid/restart")).toBe(1);
    expect(api.count("POST", "/api/orchestrator/start")).toBe(0);
    expect(JSON.parse(api.requests.find((r) => r.path === "/system-relaydocks")?.body ?? "")).toEqual({ organization: "o-north" });
  });

  it("starts the orchestrator instead when it is stopped", async () => {
    api.json("GET", "/api/orchestrator/status", orchestratorStatus({ status: "stopped" }));
    stored = null;
    await configure();
    await screen.findByText("Starting services...");
    expect(api.count("POST", "/api/orchestrator/start")).toBe(1);
    expect(api.count("POST", "/api/services/replid/restart")).toBe(0);
    expect(Object.keys(storedOverrides())).toEqual(["replid"]);
  });

  it.each<[string, string, Reply, string, number]>([
    ["the sync client's creation", "POST /system-relaydocks", { status: 403, body: '{"error":"Not a member"}' }, "Not a member", 0],
    ["the read of the stored overrides", "GET /api/services/overrides", { status: 500, body: '{"error":"database is locked"}' }, "Server error", 0],
    ["the restart", "POST /api/services/replid/restart", { status: 404, body: '{"error":"Service not found: replid"}' }, "Resource not found", 1],
  ])("returns to the organizations with the choice kept when %s fails", async (_case, route, reply, message, stores) => {
    const [method = "", path = ""] = route.split(" ");
    api.on(method, path, reply);
    const { router } = await configure();
    await screen.findByText(message);
    expect(screen.getByText("Choose which organization to sync with")).toBeTruthy();
    expect(screen.getByRole("button", { name: /North Clinic/ }).getAttribute("aria-pressed")).toBe("true");
    expect(router.state.location.pathname).toBe("/configure");
    expect(api.count("POST", "/api/services/overrides")).toBe(stores);
  });
});
