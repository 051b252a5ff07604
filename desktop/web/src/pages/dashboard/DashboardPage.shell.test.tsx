// @vitest-environment happy-dom
// The dashboard inside the desktop shell, through the shell's bridge: when the shell withdraws the
// API's address the route shows its connection screen and the page sends nothing, until the shell
// publishes an address, which is then the only one used.
import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { FakeShell } from "../../testing/fake-shell";
import { checkApiReady } from "../../layout/check-api-ready";
import { POLL_INTERVAL_MS } from "../../store/app-state";
import type { FakeFetch } from "../../testing/fake-fetch";
import { answerOneService, fakeApi, renderApp, resetApp, slowly } from "../../testing/render-app";

const EMBEDDED = "http://127.0.0.1:7340";
const DAEMON = "http://127.0.0.1:7333";
const DASHBOARD = "Monitor and manage your services";

// The front end's one client, made as the main script makes it inside the shell.
vi.mock("../../api/control-api", async () => {
  const { FakeShell } = await import("../../testing/fake-shell");
  const { shellApiAddress } = await import("../../api/api-address");
  const { ControlApiClient } = await import("../../api/control-api-client");
  const shell = new FakeShell("http://127.0.0.1:7340").install();
  return { controlApi: new ControlApiClient(shellApiAddress()), shell };
});

let api: FakeFetch;
let shell: FakeShell;

beforeEach(async () => {
  ({ shell } = (await import("../../api/control-api")) as unknown as { shell: FakeShell });
  vi.useFakeTimers({ toFake: ["setInterval"] });
  api = fakeApi();
  answerOneService(api);
});

afterEach(() => {
  resetApp();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const polls = async (count: number) => {
  for (let i = 0; i < count; i++) await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS));
};

it("shows the connection screen and sends nothing while the shell has no address", async () => {
  renderApp("/", () => checkApiReady());
  await screen.findByText(DASHBOARD, {}, slowly);
  expect(api.requests.every((r) => r.url.startsWith(`${EMBEDDED}/`))).toBe(true);

  act(() => shell.withdraw());
  expect(await screen.findByText("Starting Corvane")).toBeTruthy();
  const sent = api.requests.length;
  await polls(10);
  expect(api.requests.length).toBe(sent);
  expect(screen.queryByText(DASHBOARD)).toBeNull();

  act(() => shell.publish(DAEMON));
  expect(await screen.findByText(DASHBOARD)).toBeTruthy();
  await polls(2);
  expect(api.requests.length).toBeGreaterThan(sent);
  expect(api.requests.slice(sent).every((r) => r.url.startsWith(`${DAEMON}/`))).toBe(true);
});
