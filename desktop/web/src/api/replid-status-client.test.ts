import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeFetch } from "../testing/fake-fetch";
import { ReplidStatusClient } from "./replid-status-client";

let replid: FakeFetch;
const client = new ReplidStatusClient("localhost", 8090);

beforeEach(() => {
  replid = new FakeFetch();
  replid.install();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it("reads the status document with the Accept header alone", async () => {
  replid.json("GET", "/status", { connection: { state: "online" } });
  await expect(client.getStatus()).resolves.toEqual({ connection: { state: "online" } });
  expect(replid.requests[0]?.url).toBe("http://localhost:8090/status");
  expect(replid.requests[0]?.headers).toEqual({ accept: "application/json" });
});

it.each([
  ["an error answer", { status: 500, statusText: "Internal Server Error" } as const, "HTTP 500: Internal Server Error"],
  ["a refused connection", "refuse" as const, "fetch failed"],
])("fails with a plain error for %s", async (_name, reply, message) => {
  replid.on("GET", "/status", reply);
  await expect(client.getStatus()).rejects.toThrow(message);
});

it("passes a body that is not JSON on as the parser's error", async () => {
  replid.on("GET", "/status", { status: 200, body: "ok" });
  await expect(client.getStatus()).rejects.toBeInstanceOf(SyntaxError);
});

it("gives up after 3 s without an answer", async () => {
  vi.useFakeTimers();
  replid.on("GET", "/status", "hang");
  const call = client.getStatus().catch((e: unknown) => e);
  await vi.advanceTimersByTimeAsync(3_000);
  expect(await call).toEqual(new Error("Timeout fetching replid status (3s)"));
});
