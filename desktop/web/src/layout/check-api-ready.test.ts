import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { fixedApiAddress } from "../api/api-address";
import { DEFAULT_API_URL } from "../api/control-api-client";
import { FakeFetch, type Reply } from "../testing/fake-fetch";
import { checkApiReady } from "./check-api-ready";

let api: FakeFetch;
const base = fixedApiAddress("http://127.0.0.1:7340");

beforeEach(() => {
  api = new FakeFetch();
  api.install();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it.each<[Reply, boolean]>([
  [{ status: 200, body: "{}" }, true],
  [{ status: 204 }, true],
  [{ status: 503 }, false],
  [{ status: 404 }, false],
  [{ status: 302 }, false],
  ["refuse", false],
])("a probe answered %j succeeds: %s", async (reply, ready) => {
  api.on("GET", "/api/orchestrator/status", reply);
  expect(await checkApiReady(base)).toBe(ready);
  expect(api.requests.map((r) => r.url)).toEqual(["http://127.0.0.1:7340/api/orchestrator/status"]);
});

it("gives up on a probe after two seconds", async () => {
  vi.useFakeTimers();
  api.on("GET", "/api/orchestrator/status", "hang");
  let ended = false;
  const probe = checkApiReady(base).finally(() => (ended = true));
  await vi.advanceTimersByTimeAsync(1_999);
  expect(ended).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  expect(await probe).toBe(false);
});

it("probes the address the control-API client calls, on the loopback address", async () => {
  api.json("GET", "/api/orchestrator/status", {});
  expect(await checkApiReady()).toBe(true);
  expect(api.requests.map((r) => r.url)).toEqual([`${DEFAULT_API_URL}/api/orchestrator/status`]);
  expect(new URL(DEFAULT_API_URL).hostname).toBe("127.0.0.1");
});
