import { describe, expect, it } from "vitest";
import { service } from "../../testing/services";
import { shownServices, type StatusFilter, sourceHost, stripFigures } from "./service-view";

const health = (status: "healthy" | "unhealthy" | "unknown", next_check: string | null = null) => ({
  status,
  consecutive_failures: 0,
  last_check: null,
  next_check,
});

const services = [
  service("zeta", { label: "Reports", type: "static", description: "Monthly BILLING pages" }),
  service("api", { label: "Core API", status: { state: "Failed", health: health("unhealthy") } }),
  service("alpha", { label: "Front", type: "static", status: { health: health("healthy") } }),
  service("worker", { label: "Jobs", status: { state: "Downloading" } }),
  service("cache", { label: "Cache", status: { state: "Stopping", health: health("healthy") } }),
  service("db", { label: "Database", status: { state: "Stopped" } }),
];

describe("the cards shown", () => {
  it.each<[string, StatusFilter, string[]]>([
    ["", "all", ["alpha", "zeta", "api", "cache", "db", "worker"]],
    ["billing", "all", ["zeta"]],
    ["core", "all", ["api"]],
    ["API", "all", ["api"]],
    ["jobs", "all", ["worker"]],
    ["", "failed", ["api"]],
    ["", "stopped", ["db"]],
    ["", "running", ["alpha", "zeta"]],
    ["", "starting", []],
    ["", "healthy", ["alpha", "cache"]],
    ["", "unhealthy", ["api"]],
    ["", "static", ["alpha", "zeta"]],
    ["", "binary", ["api", "cache", "db", "worker"]],
    ["a", "static", ["alpha", "zeta"]],
    ["nothing like it", "all", []],
  ])("search %j with filter %s", (search, filter, names) => {
    expect(shownServices(services, search, filter).map((s) => s.name)).toEqual(names);
  });

  it("a service without a description is matched on name and label only", () => {
    expect(shownServices([service("api", { label: "Core" })], "undefined", "all")).toEqual([]);
  });
});

describe("the strip's figures", () => {
  it("counts healthy services and pending restarts and takes the earliest times", () => {
    const restart = (next_eligible: string | null) => ({ count: 1, last_restart: null, next_eligible, consecutive_failures: 1 });
    const figures = stripFigures([
      service("a", { status: { health: health("healthy", "2026-12-16T12:00:30Z"), restart: restart("2026-12-16T12:01:30Z") } }),
      service("b", { status: { health: health("healthy", "2026-12-16T12:00:10Z") } }),
      service("c", { status: { health: health("unhealthy", "2026-12-16T12:00:05Z"), restart: restart("2026-12-16T12:00:20Z") } }),
      service("d"),
    ]);
    expect(figures).toEqual({ healthy: 2, nextHealthCheck: "2026-12-16T12:00:05Z", pendingRestarts: 2, nextRestart: "2026-12-16T12:00:20Z" });
  });

  it("has nothing pending without times", () => {
    expect(stripFigures([service("a")])).toEqual({ healthy: 0, nextHealthCheck: null, pendingRestarts: 0, nextRestart: null });
  });
});

it.each<[string | undefined, string | null]>([
  ["https://manifests.example.org/corvane.json", "manifests.example.org"],
  ["http://127.0.0.1:8080/m.json", "127.0.0.1"],
  ["/etc/corvane/manifest.json", null],
  [undefined, null],
])("the host of the source %s is %s", (source, host) => {
  expect(sourceHost(source)).toBe(host);
});
