import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { FakeFetch, type Reply } from "../testing/fake-fetch";
import { orchestratorStatus, service } from "../testing/services";
import { ApiError } from "./api-error";
import { ControlApiClient } from "./control-api-client";

const BASE = "http://127.0.0.1:7340";
let api: FakeFetch;
let client: ControlApiClient;

beforeEach(() => {
  api = new FakeFetch();
  api.install();
  client = new ControlApiClient(`${BASE}/`);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const json = (value: unknown): Reply => ({ status: 200, body: JSON.stringify(value) });

async function failure(call: Promise<unknown>): Promise<ApiError> {
  const error: unknown = await call.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

const MANIFEST = { version: "1", services: { web: { label: "Web", type: "binary", port: 8080 } }, source: "http://h/m" };
const HEALTH = { status: "healthy", consecutive_failures: 0, last_check: "2026-12-16T11:00:00Z", next_check: null };
const LOGS = { data: [{ timestamp: "2026-12-16T11:00:00Z", level: "error", message: "boom", source: "stderr" }], total: 1 };
const SERVICES = { data: [service("web")], total: 1 };

describe("requests", () => {
  // Each method with its request and, for those that give a value, a 200 answer of its record.
  const cases: [string, (c: ControlApiClient) => Promise<unknown>, string, string, unknown, unknown][] = [
    ["getManifest", (c) => c.getManifest(), "GET", "/api/manifest", undefined, MANIFEST],
    ["setManifest", (c) => c.setManifest('{"version":"1"}'), "POST", "/api/manifest", { version: "1" }, MANIFEST],
    ["setManifestFromFile", (c) => c.setManifestFromFile("/m.yaml"), "POST", "/api/manifest/file", { path: "/m.yaml" }, MANIFEST],
    ["setManifestFromUrl", (c) => c.setManifestFromUrl("http://h/m"), "POST", "/api/manifest/url", { url: "http://h/m" }, MANIFEST],
    ["refreshManifest", (c) => c.refreshManifest(), "POST", "/api/manifest/refresh", undefined, MANIFEST],
    ["getServiceOverrides", (c) => c.getServiceOverrides(), "GET", "/api/services/overrides", undefined, { web: { env: { A: "1" } } }],
    ["setServiceOverrides", (c) => c.setServiceOverrides('{"web":{"args":["-v"]}}'), "POST", "/api/services/overrides", { web: { args: ["-v"] } }, undefined],
    ["clearServiceOverrides", (c) => c.clearServiceOverrides(), "DELETE", "/api/services/overrides", undefined, undefined],
    ["listServices", (c) => c.listServices(), "GET", "/api/services", undefined, SERVICES],
    ["getService", (c) => c.getService("web"), "GET", "/api/services/web", undefined, service("web")],
    ["startService", (c) => c.startService("a/b"), "POST", "/api/services/a%2Fb/start", undefined, undefined],
    ["stopService", (c) => c.stopService("web"), "POST", "/api/services/web/stop", undefined, undefined],
    ["restartService", (c) => c.restartService("web"), "POST", "/api/services/web/restart", undefined, undefined],
    ["checkServiceHealth", (c) => c.checkServiceHealth("web"), "POST", "/api/services/web/healthcheck", undefined, HEALTH],
    ["getServiceLogs default", (c) => c.getServiceLogs("web"), "GET", "/api/services/web/logs?lines=100", undefined, LOGS],
    ["getServiceLogs 500", (c) => c.getServiceLogs("web", 500), "GET", "/api/services/web/logs?lines=500", undefined, LOGS],
    ["getOrchestratorStatus", (c) => c.getOrchestratorStatus(), "GET", "/api/orchestrator/status", undefined, orchestratorStatus()],
    ["startOrchestrator", (c) => c.startOrchestrator(), "POST", "/api/orchestrator/start", undefined, undefined],
    ["stopOrchestrator", (c) => c.stopOrchestrator(), "POST", "/api/orchestrator/stop", undefined, undefined],
    ["restartOrchestrator", (c) => c.restartOrchestrator(), "POST", "/api/orchestrator/restart", undefined, undefined],
    ["resetDatabase", (c) => c.resetDatabase(), "POST", "/api/orchestrator/reset_database", undefined, undefined],
    ["resetCache", (c) => c.resetCache(), "POST", "/api/orchestrator/reset_cache", undefined, undefined],
    ["resetData", (c) => c.resetData(), "POST", "/api/orchestrator/reset_data", undefined, undefined],
  ];

  it.each(cases)("%s sends its method, path and body with the JSON headers", async (_name, call, method, path, body, answer) => {
    if (answer === undefined) api.on(method, path, { status: 204 });
    else api.json(method, path, answer);
    await expect(call(client)).resolves.toEqual(answer);
    expect(api.requests).toHaveLength(1);
    const request = api.requests[0];
    expect(request?.url).toBe(BASE + path);
    expect(request?.method).toBe(method);
    expect(request?.headers).toEqual({ "content-type": "application/json", accept: "application/json" });
    expect(request?.body === undefined ? undefined : JSON.parse(request.body)).toEqual(body);
  });

  it("passes an answer on as it came, the fields it does not name included, in their order", async () => {
    const { status, ...fields } = service("web");
    const page = { data: [{ source: "http://h/web.tar.gz", ...fields, health_check: { method: "tcp" }, status }], total: 1, next: null };
    api.json("GET", "/api/services", page);
    expect(JSON.stringify(await client.listServices())).toBe(JSON.stringify(page));
  });

  // A 2xx answer that is not the method's record fails like a body that is not JSON, naming the
  // first field that is not as it should be. A 204 is no record either.
  const shapes: [string, (c: ControlApiClient) => Promise<unknown>, string, string, Reply, string][] = [
    ["a list without entries", (c) => c.listServices(), "GET", "/api/services", json({ total: 0 }), 'data: Invalid key: Expected "data" but received undefined'],
    ["a list of nulls", (c) => c.listServices(), "GET", "/api/services", json({ data: [null], total: 1 }), "data.0: "],
    ["a service of another state", (c) => c.listServices(), "GET", "/api/services", json({ data: [service("web", { status: { state: "Up" as never } })], total: 1 }), "data.0.status.state: "],
    ["a status without its reconciler", (c) => c.getOrchestratorStatus(), "GET", "/api/orchestrator/status", json({ ...orchestratorStatus(), reconciler: null }), "reconciler: "],
    ["a manifest whose services are a list", (c) => c.getManifest(), "GET", "/api/manifest", json({ version: "1", services: [] }), "services: Invalid type: Expected Object but received Array"],
    ["a manifest as null", (c) => c.setManifestFromUrl("http://h/m"), "POST", "/api/manifest/url", json(null), "Invalid type: Expected Object but received null"],
    ["a manifest answered with 204", (c) => c.refreshManifest(), "POST", "/api/manifest/refresh", { status: 204 }, "Invalid type: Expected Object but received undefined"],
    ["overrides with a numeric variable", (c) => c.getServiceOverrides(), "GET", "/api/services/overrides", json({ web: { env: { A: 1 } } }), "web.env.A: "],
    ["a health record without its status", (c) => c.checkServiceHealth("web"), "POST", "/api/services/web/healthcheck", json({ consecutive_failures: 0 }), "status: "],
    ["log entries without messages", (c) => c.getServiceLogs("web"), "GET", "/api/services/web/logs?lines=100", json({ data: [{ level: "info" }], total: 1 }), "data.0.timestamp: "],
    ["a history that is a list", (c) => c.listManifestVersions(), "GET", "/api/manifest/history", json([MANIFEST]), "data: "],
  ];

  it.each(shapes)("fails for %s", async (_name, call, method, path, reply, problem) => {
    vi.useFakeTimers(); // the status call tries ten times
    api.on(method, path, reply);
    const error = failure(call(client));
    await vi.advanceTimersByTimeAsync(5_000);
    const { status, message, details, endpoint } = await error;
    expect({ status, message, endpoint }).toEqual({ status: 500, message: "Unknown error", endpoint: path });
    expect(details?.startsWith(`Unexpected answer: ${problem}`)).toBe(true);
  });

  it("refuses JSON text that does not parse before sending anything", async () => {
    await expect(client.setManifest("version: 1")).rejects.toBeInstanceOf(SyntaxError);
    await expect(client.setServiceOverrides("{")).rejects.toBeInstanceOf(SyntaxError);
    expect(api.requests).toHaveLength(0);
  });
});

describe("failures", () => {
  const fixed: [number, string, string][] = [
    [400, "Bad request", "The request is invalid"],
    [401, "Unauthorized", "Authentication required"],
    [403, "Forbidden", "Access denied"],
    [404, "Resource not found", "The requested resource was not found"],
    [409, "Conflict", "Cannot perform this action due to a conflict"],
    [422, "Validation error", "The request data is invalid"],
    [500, "Server error", "Internal server error"],
    [503, "Service unavailable", "The service is temporarily unavailable"],
  ];

  it.each(fixed)("status %i with an empty body gives its fixed message and details", async (status, message, details) => {
    api.on("POST", "/api/services/web/start", { status });
    const error = await failure(client.startService("web"));
    expect(error).toMatchObject({ name: "ApiError", status, message, details, endpoint: "/api/services/web/start" });
  });

  const bodies: [string, number, string, string, string | undefined][] = [
    // The fixed message stays; the server's reason becomes the details.
    ["a control-API conflict keeps its text", 409, '{"error":"Service already running"}', "Conflict", "Service already running"],
    ["a refused URL keeps its text", 400, '{"error":"Only HTTP/HTTPS URLs are allowed"}', "Bad request", "Only HTTP/HTTPS URLs are allowed"],
    ["a body's own details win", 409, '{"error":"busy","details":"in transition"}', "Conflict", "in transition"],
    ["an empty error text is no text", 409, '{"error":""}', "Conflict", "Cannot perform this action due to a conflict"],
    ["a plain-text rejection is the details", 422, "Failed to deserialize the JSON body", "Validation error", "Failed to deserialize the JSON body"],
    ["another status takes the error text as message", 502, '{"error":"upstream down"}', "upstream down", undefined],
    ["another status with details", 502, '{"error":"upstream down","details":"d"}', "upstream down", "d"],
    ["another status without a body", 502, "", "HTTP 502", undefined],
    ["JSON without an error field", 418, '{"message":"teapot"}', "HTTP 418", undefined],
  ];

  it.each(bodies)("%s", async (_name, status, body, message, details) => {
    api.on("GET", "/api/manifest", { status, body });
    const error = await failure(client.getManifest());
    expect(error).toMatchObject({ status, message, details, endpoint: "/api/manifest" });
  });

  it("gives the not-found error for the resolved manifest, which has no route", async () => {
    const error = await failure(client.getResolvedManifest());
    expect(error).toMatchObject({ status: 404, message: "Resource not found", details: "The requested resource was not found" });
  });

  it("gives 500 Unknown error with the parser's message for a success body that is not JSON", async () => {
    api.on("GET", "/api/manifest", { status: 200, body: "<html>" });
    const error = await failure(client.getManifest());
    expect(error.status).toBe(500);
    expect(error.message).toBe("Unknown error");
    expect(error.details).toMatch(/JSON/);
  });

  it("gives 0 Network error when no answer comes", async () => {
    api.on("GET", "/api/manifest", "refuse");
    const error = await failure(client.getManifest());
    expect(error).toMatchObject({ status: 0, message: "Network error", details: "Failed to connect to the Corvane service" });
  });

  it("gives 408 Request timeout after 10 s without an answer", async () => {
    vi.useFakeTimers();
    api.on("GET", "/api/manifest", "hang");
    const call = failure(client.getManifest());
    await vi.advanceTimersByTimeAsync(9_999);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await call).toMatchObject({ status: 408, message: "Request timeout", details: "The request took too long to complete" });
  });
});

describe("retry and fallback", () => {
  it("tries the status ten times, 500 ms apart, and fails with the last error", async () => {
    vi.useFakeTimers();
    const times: number[] = [];
    api.on("GET", "/api/orchestrator/status", () => {
      times.push(Date.now());
      return "refuse";
    });
    const start = Date.now();
    const call = failure(client.getOrchestratorStatus());
    await vi.advanceTimersByTimeAsync(10_000);
    expect((await call).status).toBe(0);
    expect(times.map((t) => t - start)).toEqual([0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500]);
  });

  it("ends the retry at the first success, error statuses included", async () => {
    vi.useFakeTimers();
    let calls = 0;
    api.on("GET", "/api/orchestrator/status", () => (++calls < 3 ? { status: 503 } : json(orchestratorStatus())));
    const call = client.getOrchestratorStatus();
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(call).resolves.toEqual(orchestratorStatus());
    expect(calls).toBe(3);
  });

  it("retries nothing but the status", async () => {
    api.on("GET", "/api/services", "refuse");
    await failure(client.listServices());
    expect(api.requests).toHaveLength(1);
  });

  it("falls back to the versions route only when the history route is not found", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    api.json("GET", "/api/manifest/versions", { data: [], total: 0 });
    await expect(client.listManifestVersions()).resolves.toEqual({ data: [], total: 0 });
    expect(warn).toHaveBeenCalledWith("listManifestVersions: Falling back to /api/manifest/versions endpoint");

    api.on("GET", "/api/manifest/history", { status: 500 });
    expect((await failure(client.listManifestVersions())).endpoint).toBe("/api/manifest/history");
    expect(api.count("GET", "/api/manifest/versions")).toBe(1);
  });
});

describe("against a real server on 127.0.0.1", () => {
  let server: Server;
  let base: string;

  beforeEach(async () => {
    vi.unstubAllGlobals();
    server = createServer((request, response) => {
      if (request.url === "/api/services/web/start") {
        response.writeHead(409, { "Content-Type": "application/json" }).end('{"error":"Service already running"}');
      } else {
        response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(orchestratorStatus()));
      }
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });

  afterEach(() => new Promise<void>((resolve) => server.close(() => resolve())));

  it("reads answers and error bodies", async () => {
    const real = new ControlApiClient(base);
    await expect(real.getOrchestratorStatus()).resolves.toEqual(orchestratorStatus());
    expect(await failure(real.startService("web"))).toMatchObject({ status: 409, message: "Conflict", details: "Service already running" });
  });

  it("gives the network error for a refused connection", async () => {
    await new Promise<void>((resolve) => server.close(() => resolve()));
    server.listen(0, "127.0.0.1"); // closed again by afterEach; the old port stays unbound
    const refused = new ControlApiClient(base);
    expect(await failure(refused.getManifest())).toMatchObject({ status: 0, message: "Network error" });
  });
});
