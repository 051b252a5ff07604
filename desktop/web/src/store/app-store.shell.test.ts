// The store inside the desktop shell, whose API address can be withdrawn: while the page has none it
// sends nothing to any address and its pages show the connection screen; the address the shell
// publishes next is the only one used.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { shellApiAddress } from "../api/api-address";
import { ControlApiClient } from "../api/control-api-client";
import { FakeFetch } from "../testing/fake-fetch";
import { FakeShell } from "../testing/fake-shell";
import { answerOneService } from "../testing/render-app";
import { createAppStore } from "./app-store";

const EMBEDDED = "http://127.0.0.1:7340";
const DAEMON = "http://127.0.0.1:7333";
let api: FakeFetch;
let shell: FakeShell;
let store: ReturnType<typeof createAppStore>;

beforeEach(async () => {
  vi.useFakeTimers();
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  api = new FakeFetch();
  api.install();
  // Whatever listens at any address answers as a control API would: the page's own daemon, or a
  // program of another user that took its port.
  answerOneService(api);
  shell = new FakeShell(EMBEDDED).install();
  store = createAppStore(new ControlApiClient(shellApiAddress()));
  await vi.advanceTimersByTimeAsync(0);
  await store.getState().initialize();
  expect(store.getState().connectionState).toBe("connected");
});

afterEach(() => {
  store.getState().cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const sentTo = (base: string) => api.requests.filter((r) => r.url.startsWith(`${base}/`)).length;

it.each<[string, () => Promise<void>]>([
  ["withdrawn by the shell", async () => shell.withdraw()],
  [
    "no answer at its address, then another program on its port",
    async () => {
      shell.address = null; // the daemon stopped from the tray: the shell has no address to give
      api.on("GET", "/api/orchestrator/status", "refuse");
      api.on("GET", "/api/services", "refuse");
      await vi.advanceTimersByTimeAsync(2_000); // the poll that finds it gone
      answerOneService(api); // a program of another user listens there now
    },
  ],
])("%s: nothing is sent until the shell publishes an address, then only there", async (_case, lose) => {
  await lose();
  const sentBefore = api.requests.length;
  expect(store.getState().connectionState).not.toBe("connected");
  await vi.advanceTimersByTimeAsync(20_000);
  expect(api.requests.length).toBe(sentBefore);
  expect(store.getState().connectionState).not.toBe("connected");
  // The status reads that found no address count as lost connections.
  expect(store.getState().lastError).toBe("Network error");

  shell.publish(DAEMON);
  await vi.advanceTimersByTimeAsync(2_000);
  expect(store.getState().connectionState).toBe("connected");
  expect(api.requests.length).toBeGreaterThan(sentBefore);
  expect(api.requests.slice(sentBefore).every((r) => r.url.startsWith(`${DAEMON}/`))).toBe(true);
  expect(sentTo(EMBEDDED)).toBe(sentBefore);
});

it("a changed address is taken at once, and the old one is not used again", async () => {
  const before = api.requests.length;
  shell.publish(DAEMON);
  await vi.advanceTimersByTimeAsync(0);
  expect(store.getState().connectionState).toBe("connected");
  await vi.advanceTimersByTimeAsync(4_000);
  expect(api.requests.slice(before).length).toBeGreaterThan(0);
  expect(api.requests.slice(before).every((r) => r.url.startsWith(`${DAEMON}/`))).toBe(true);
});
