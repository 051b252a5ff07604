// @vitest-environment happy-dom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { ControlApiClient } from "../api/control-api-client";
import { FakeFetch } from "../testing/fake-fetch";
import { orchestratorStatus, service } from "../testing/services";
import { createAppStore } from "./app-store";

let api: FakeFetch;
let store: ReturnType<typeof createAppStore>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  api = new FakeFetch();
  api.install();
  api.json("GET", "/api/orchestrator/status", orchestratorStatus());
  api.json("GET", "/api/services", { data: [service("web")], total: 1 });
  api.json("GET", "/api/services/overrides", {});
  store = createAppStore(new ControlApiClient());
});

afterEach(() => {
  cleanup();
  store.getState().cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it("draws a page again only when the field it reads changes", async () => {
  const draws = { services: 0, status: 0 };
  renderHook(() => {
    draws.services += 1;
    return store((s) => s.services);
  });
  renderHook(() => {
    draws.status += 1;
    return store((s) => s.orchestratorStatus);
  });
  await act(() => store.getState().initialize());
  const afterStart = { ...draws };

  await act(() => vi.advanceTimersByTimeAsync(10_000)); // five quiet polls
  expect(draws).toEqual(afterStart);

  api.json("GET", "/api/services", { data: [service("web"), service("db")], total: 2 });
  await act(() => vi.advanceTimersByTimeAsync(2_000));
  expect(draws).toEqual({ services: afterStart.services + 1, status: afterStart.status });
});
