// @vitest-environment happy-dom
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pageApiUrl } from "../api/api-url";
import { appStore } from "../store/app-store";
import type { FakeFetch } from "../testing/fake-fetch";
import { answerOneService, fakeApi, renderApp, resetApp, slowly } from "../testing/render-app";

const shell = globalThis as { __CORVANE_SHELL__?: unknown };
let api: FakeFetch;

// A probe that fails until its `state.up` is set.
function switchableProbe() {
  const state = { up: false };
  return Object.assign(
    vi.fn(async () => state.up),
    { state },
  );
}

beforeEach(() => {
  api = fakeApi();
  answerOneService(api);
});

afterEach(() => {
  resetApp();
  delete shell.__CORVANE_SHELL__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the readiness gate", () => {
  it("inside the shell waits while the API is down, then shows the pages and starts the store once", async () => {
    shell.__CORVANE_SHELL__ = true;
    const probe = switchableProbe();
    renderApp("/", probe);
    await screen.findByText("Starting Corvane service...", {}, slowly);
    await waitFor(() => expect(probe.mock.calls.length).toBeGreaterThanOrEqual(4), slowly);
    expect(screen.getByText("Starting Corvane service...")).toBeTruthy();
    expect(api.count("GET", "/api/manifest")).toBe(0);

    probe.state.up = true;
    await screen.findByText("Monitor and manage your services", {}, slowly);
    expect(screen.queryByText("Starting Corvane service...")).toBeNull();
    expect(console.log).toHaveBeenCalledWith("[Service] API is ready");
    const callsWhenReady = probe.mock.calls.length;
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(probe.mock.calls.length).toBe(callsWhenReady);
    expect(api.count("GET", "/api/manifest")).toBe(1);
  });

  it("in an ordinary browser draws the pages at once and starts the store only when a probe succeeds", async () => {
    const probe = switchableProbe();
    renderApp("/", probe);
    await screen.findByText("Starting Corvane", {}, slowly);
    await waitFor(() => expect(probe.mock.calls.length).toBeGreaterThanOrEqual(3), slowly);
    expect(api.requests).toHaveLength(0);
    expect(appStore.getState()._isInitialized).toBe(false);

    probe.state.up = true;
    await screen.findByText("Monitor and manage your services", {}, slowly);
  });

  it("stops the store when the layout goes away", async () => {
    const { unmount } = renderApp("/");
    await screen.findByText("Monitor and manage your services", {}, slowly);
    await waitFor(() => expect(appStore.getState()._isInitialized).toBe(true));
    unmount();
    expect(appStore.getState()._pollingInterval).toBeNull();
  });
});

describe("the layout around the pages", () => {
  it.each([
    ["/", "Monitor and manage your services", true],
    ["/configure", "Sign in to configure sync for this device", true],
    ["/settings", "Configure your Corvane application", false],
    ["/no-such-page", "Not Found", true],
  ])("at %s shows %s over the footer, with a settings link: %s", async (path, text, link) => {
    renderApp(path);
    await screen.findByText(text, { selector: "div, p" }, slowly);
    expect(screen.getByText("Corvane v1.1.0")).toBeTruthy();
    const settings = screen.queryByRole("link", { name: "Settings" });
    expect(settings !== null).toBe(link);
    if (settings) expect(settings.getAttribute("href")).toBe("/settings");
  });
});

describe("the API address given to the page", () => {
  const API = "http://127.0.0.1:7333";

  it("goes with the footer's link, the page's own navigation and so a reload", async () => {
    const { router } = renderApp(`/?api=${encodeURIComponent(API)}`);
    await screen.findByText("Monitor and manage your services", {}, slowly);
    const given = () => pageApiUrl(new URL(router.state.location.href, "http://127.0.0.1:4000").href);

    const settings = screen.getByRole("link", { name: "Settings" });
    expect(pageApiUrl(new URL(settings.getAttribute("href") ?? "", "http://127.0.0.1:4000").href)).toBe(API);
    fireEvent.click(settings);
    await screen.findByText("Configure your Corvane application", {}, slowly);
    expect([router.state.location.pathname, given()]).toEqual(["/settings", API]);

    fireEvent.click(screen.getByRole("button", { name: "Back to Dashboard" }));
    await screen.findByText("Monitor and manage your services", {}, slowly);
    expect([router.state.location.pathname, given()]).toEqual(["/", API]);
  });
});
