// @vitest-environment happy-dom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { HOSTED_TIMEOUT_MESSAGE } from "../../api/hosted-sync/hosted-sync-client";
import type { FakeFetch } from "../../testing/fake-fetch";
import { fakeApi, resetApp } from "../../testing/render-app";
import { useSyncConfigFlow } from "./use-sync-config-flow";

let hosted: FakeFetch;
const ORG = { id: "o1", name: "North Clinic", type: "clinic" };

beforeEach(() => {
  hosted = fakeApi();
  hosted.json("POST", "/auth/sign-in/email", { user: { id: "u1", email: "a@b.co", name: "A" }, token: "tok" });
  hosted.json("GET", "/organization-members?uid=u1&$expand=organization", { data: [{ organization: ORG }] });
});

afterEach(() => {
  vi.useRealTimers();
  resetApp();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const render = () => renderHook(() => useSyncConfigFlow({ apiServer: "https://api.corvane.app", onConfigured: () => {} }));

it.each([
  ["the sign-in", "POST /auth/sign-in/email", "login"],
  ["the organization list", "GET /organization-members?uid=u1&$expand=organization", "login"],
  ["the sync client's creation", "POST /system-relaydocks", "select-org"],
])("a hosted server that never answers %s ends the step after 30 s with an error", async (_case, route, step) => {
  const [method = "", path = ""] = route.split(" ");
  hosted.on(method, path, "hang");
  const { result } = render();
  vi.useFakeTimers();
  let running: Promise<void> = Promise.resolve();
  if (step === "select-org") {
    await act(() => result.current.signIn("a@b.co", "pw"));
    act(() => {
      running = result.current.configure();
    });
  } else {
    act(() => {
      running = result.current.signIn("a@b.co", "pw");
    });
  }
  await act(() => vi.advanceTimersByTimeAsync(29_000));
  expect(result.current.busy).toBe(true);
  await act(() => vi.advanceTimersByTimeAsync(1_000));
  await act(() => running);
  expect(result.current).toMatchObject({ busy: false, error: HOSTED_TIMEOUT_MESSAGE, step });
});

it("forgets the session and every field on reset", async () => {
  const { result } = render();
  act(() => result.current.setApiServer("https://id.example.org"));
  await act(() => result.current.signIn("a@b.co", "pw"));
  expect(result.current.step).toBe("select-org");
  act(() => result.current.reset());
  expect(result.current).toMatchObject({
    step: "login",
    organizations: [],
    selectedOrganization: null,
    busy: false,
    error: null,
    apiServer: "https://api.corvane.app",
    syncServer: "https://sync.corvane.app",
  });
  act(() => result.current.selectOrganization(ORG));
  await act(() => result.current.configure());
  expect(hosted.count("POST", "/system-relaydocks")).toBe(0);
});
