// @vitest-environment happy-dom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { Manifest, OrchestratorStatus } from "../../api/types";
import { DEFAULT_MANIFEST_URL } from "../../settings";
import type { AppState } from "../../store/app-state";
import { appStore } from "../../store/app-store";
import type { FakeFetch } from "../../testing/fake-fetch";
import { endViewTest, fakeApi, renderApp, renderView, slowly } from "../../testing/render-app";
import { INJECTION, orchestratorStatus } from "../../testing/services";
import { Settings } from "./Settings";

let api: FakeFetch;

beforeEach(() => {
  api = fakeApi();
  api.json("GET", "/api/orchestrator/status", orchestratorStatus({ status: "stopped" }));
  api.json("GET", "/api/services", { data: [], total: 0 });
});

afterEach(endViewTest);

const OTHER_URL = "https://manifests.example.org/next.json";
const running = orchestratorStatus({ status: "running", reconciler: { services_total: 4, services_running: 3 } });
const stopped = orchestratorStatus({ status: "stopped" });
const manifestFrom = (source?: string, version = "7"): Manifest => ({ version, services: {}, ...(source ? { source } : {}) });

function draw(state: Partial<AppState>) {
  const onBack = vi.fn();
  renderView(<Settings onBack={onBack} />, state);
  return { onBack };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const field = () => screen.getByLabelText("Manifest URL") as HTMLInputElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const dialog = () => screen.findByRole("alertdialog");
const posts = () => api.requests.filter((r) => r.method === "POST").map((r) => r.path);

async function toastOf(text: string) {
  const shown = await screen.findByText(text);
  return shown.closest("[data-sonner-toast]")?.getAttribute("data-type");
}

describe("the page's states", () => {
  it.each<[string, OrchestratorStatus | null, Manifest | null, string | null, string[], boolean, boolean, string | null]>([
    // case, status, manifest, typed text (null: left at the default), controls, resets enabled, update enabled, hint
    ["no status yet", null, manifestFrom(OTHER_URL), null, ["Start Orchestrator"], true, true, null],
    ["stopped", stopped, null, null, ["Start Orchestrator"], true, true, null],
    ["running", running, manifestFrom(OTHER_URL), null, ["Stop Orchestrator", "Restart Orchestrator"], false, false, "Stop the orchestrator first to update the manifest"],
    ["running at the current source", running, manifestFrom(DEFAULT_MANIFEST_URL), null, ["Stop Orchestrator", "Restart Orchestrator"], false, false, "Stop the orchestrator first to update the manifest"],
    ["stopped at the current source", stopped, manifestFrom(DEFAULT_MANIFEST_URL), null, ["Start Orchestrator"], true, false, "This URL is already the current manifest source"],
    ["the source with a blank after it", stopped, manifestFrom(OTHER_URL), `${OTHER_URL} `, ["Start Orchestrator"], true, true, null],
    ["the source with a blank before it", stopped, manifestFrom(OTHER_URL), ` ${OTHER_URL}`, ["Start Orchestrator"], true, true, null],
    ["only blanks", stopped, null, "   ", ["Start Orchestrator"], true, false, null],
    ["empty", stopped, null, "", ["Start Orchestrator"], true, false, null],
  ])("%s", (_case, orchestratorStatus, manifest, typed, controls, resetsEnabled, updateEnabled, hint) => {
    draw({ orchestratorStatus, manifest });
    if (typed !== null) type(typed);
    for (const name of ["Start Orchestrator", "Stop Orchestrator", "Restart Orchestrator"]) {
      expect(screen.queryByRole("button", { name }) !== null, name).toBe(controls.includes(name));
    }
    expect(screen.getByText(controls.length === 1 ? /^Start the orchestrator to begin/ : /^Stop the orchestrator and all running services/)).toBeTruthy();
    for (const name of ["Reset Cache", "Reset Database", "Reset All Data"]) expect((button(name) as HTMLButtonElement).disabled, name).toBe(!resetsEnabled);
    expect(screen.queryByText("Stop the orchestrator to access reset operations") === null).toBe(resetsEnabled);
    expect((button("Update Manifest") as HTMLButtonElement).disabled).toBe(!updateEnabled);
    for (const text of ["Stop the orchestrator first to update the manifest", "This URL is already the current manifest source"]) {
      expect(screen.queryByText(text) !== null, text).toBe(text === hint);
    }
  });

  it("the field starts at the default, with the placeholder ending in ..., and its reset button brings the default back", () => {
    draw({ orchestratorStatus: stopped });
    expect(field().value).toBe(DEFAULT_MANIFEST_URL);
    expect(field().placeholder).toBe("https://downloads.corvane.app/corvane/manifests/...");
    expect(screen.queryByRole("button", { name: "Reset to default manifest URL" })).toBeNull();
    type(OTHER_URL);
    fireEvent.click(button("Reset to default manifest URL"));
    expect(field().value).toBe(DEFAULT_MANIFEST_URL);
    expect(screen.queryByRole("button", { name: "Reset to default manifest URL" })).toBeNull();
  });

  it("shows the version as text, only when the store holds a manifest", () => {
    draw({ orchestratorStatus: stopped, manifest: manifestFrom(OTHER_URL, INJECTION) });
    expect(screen.getByText("Current version:", { exact: false }).querySelector("code")?.textContent).toBe(INJECTION);
    expect(document.querySelector("img")).toBeNull();
    act(() => appStore.setState({ manifest: null }));
    expect(screen.queryByText("Current version:", { exact: false })).toBeNull();
  });

  it("while the first manifest read runs shows only the header and a spinner, and keeps the typed text", () => {
    const { onBack } = draw({ orchestratorStatus: stopped });
    type("https://typed.example.org/m.json");
    act(() => appStore.setState({ isLoading: { manifest: true } }));
    expect(screen.queryByText("Manifest Configuration")).toBeNull();
    expect(screen.queryByText("Danger Zone")).toBeNull();
    expect(screen.getByLabelText("Loading")).toBeTruthy();
    fireEvent.click(button("Back to Dashboard"));
    expect(onBack).toHaveBeenCalledTimes(1);
    act(() => appStore.setState({ isLoading: { manifest: false } }));
    expect(field().value).toBe("https://typed.example.org/m.json");
  });

  // A read of a manifest already shown: a poll that saw another version, a reset's follow-up, the
  // retry of a failed read. The page stays, and so does the confirmation the user has open.
  it.each<[string, Partial<AppState>]>([
    ["a manifest shown", { manifest: manifestFrom(OTHER_URL) }],
    ["no manifest stored", { errors: { manifest: { message: "Resource not found", status: 404, timestamp: 0 } } }],
    ["a failed read", { errors: { manifest: { message: "Server error", status: 500, timestamp: 0 } } }],
  ])("a background manifest read with %s keeps an open confirmation", async (_case, state) => {
    let answer: (reply: { status: number; body: string }) => void = () => {};
    api.on("GET", "/api/manifest", () => new Promise((resolve) => (answer = resolve)));
    draw({ orchestratorStatus: stopped, ...state });
    fireEvent.click(button("Reset Cache"));
    expect(within(await dialog()).getByText("Reset Cache?")).toBeTruthy();

    const read = appStore.getState().fetchManifest();
    await waitFor(() => expect(appStore.getState().isLoading.manifest).toBe(true));
    expect(screen.queryByLabelText("Loading")).toBeNull();
    expect(within(screen.getByRole("alertdialog")).getByText("Reset Cache?")).toBeTruthy();
    answer({ status: 200, body: JSON.stringify(manifestFrom(OTHER_URL, "8")) });
    await act(() => read);
    expect(within(screen.getByRole("alertdialog")).getByText("Reset Cache?")).toBeTruthy();
    expect(screen.getByText("Current version:", { exact: false }).textContent).toContain("8");
  });
});

describe("the orchestrator's operations", () => {
  it.each([
    // button, status, dialog title, a text of its body, action, route, success toast, error toast
    ["Start Orchestrator", stopped, "Start Orchestrator?", /^This will start the orchestrator and begin managing/, "start", "Orchestrator started successfully", "Failed to start orchestrator"],
    ["Stop Orchestrator", running, "Stop Orchestrator?", "Warning: This will stop the orchestrator and all running services.", "stop", "Orchestrator stopped successfully", "Failed to stop orchestrator"],
    ["Restart Orchestrator", running, "Restart Orchestrator?", "All services will be restarted according to the current manifest. This may take a few moments.", "restart", "Orchestrator restarted successfully", "Failed to restart orchestrator"],
    ["Reset Database", stopped, "Reset Database?", "Warning: This will reset the orchestrator database.", "reset_database", "Database reset successfully", "Failed to reset database"],
    ["Reset Cache", stopped, "Reset Cache?", "This will reset the orchestrator cache.", "reset_cache", "Cache reset successfully", "Failed to reset cache"],
    ["Reset All Data", stopped, "Reset All Data?", "DANGER: This will reset all orchestrator data.", "reset_data", "All data reset successfully", "Failed to reset data"],
  ])("%s: confirmed it calls its route once and tells the outcome", async (name, status, title, body, route, success, failure) => {
    api.on("POST", `/api/orchestrator/${route}`, { status: 204 });
    draw({ orchestratorStatus: status });
    fireEvent.click(button(name));
    const box = await dialog();
    expect(within(box).getByText(title)).toBeTruthy();
    expect(within(box).getByText(body)).toBeTruthy();
    expect(posts()).toEqual([]);
    fireEvent.click(within(box).getByRole("button", { name }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(await toastOf(success)).toBe("success");
    expect(posts()).toEqual([`/api/orchestrator/${route}`]);

    // Refused (a reset while the orchestrator runs is a 409): the fixed toast, the daemon's text only on the console.
    act(() => appStore.setState({ orchestratorStatus: status }));
    api.json("POST", `/api/orchestrator/${route}`, { error: "Cannot do that while orchestrator is running" }, 409);
    fireEvent.click(button(name));
    fireEvent.click(within(await dialog()).getByRole("button", { name }));
    expect(await toastOf(failure)).toBe("error");
    expect(screen.queryByText(/while orchestrator is running/)).toBeNull();
    expect(console.error).toHaveBeenCalledWith(`${failure}:`, expect.objectContaining({ status: 409 }));
  });

  it("the stop dialog counts the services, 0 when the status lacks the counts", async () => {
    draw({ orchestratorStatus: running });
    fireEvent.click(button("Stop Orchestrator"));
    expect(within(await dialog()).getByText("All 4 services (3 currently running) will be terminated. This action cannot be undone automatically.")).toBeTruthy();
    fireEvent.click(within(await dialog()).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    const bare: Partial<OrchestratorStatus> = { ...running };
    delete bare.reconciler;
    act(() => appStore.setState({ orchestratorStatus: bare as OrchestratorStatus }));
    fireEvent.click(button("Stop Orchestrator"));
    expect(within(await dialog()).getByText("All 0 services (0 currently running) will be terminated. This action cannot be undone automatically.")).toBeTruthy();
  });

  it("Cancel and Escape close a dialog without calling anything; a click outside does not close it", async () => {
    draw({ orchestratorStatus: stopped });
    fireEvent.click(button("Reset Cache"));
    let box = await dialog();
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.pointerDown(document.body);
    fireEvent.click(document.body);
    expect(screen.getByRole("alertdialog")).toBe(box);
    fireEvent.click(within(box).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    fireEvent.click(button("Reset All Data"));
    box = await dialog();
    fireEvent.keyDown(box, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(posts()).toEqual([]);
  });
});

describe("the manifest update", () => {
  it("posts the trimmed address; the answer's source then disables the button with its hint", async () => {
    api.json("POST", "/api/manifest/url", manifestFrom(OTHER_URL, "8"));
    draw({ orchestratorStatus: stopped, manifest: manifestFrom(DEFAULT_MANIFEST_URL) });
    type(`  ${OTHER_URL} `);
    fireEvent.click(button("Update Manifest"));
    const box = await dialog();
    expect(within(box).getByText("This will update the service manifest to:")).toBeTruthy();
    expect(within(box).getByText(`${OTHER_URL}`, { exact: false, selector: "code" }).textContent).toBe(`  ${OTHER_URL} `);
    expect(within(box).queryByText("The orchestrator will be restarted automatically.")).toBeNull();
    expect(within(box).getByText("Current version:", { exact: false }).textContent).toBe("Current version: 7");
    fireEvent.click(within(box).getByRole("button", { name: "Update Manifest" }));
    expect(await toastOf("Manifest updated successfully")).toBe("success");
    expect(api.requests.find((r) => r.path === "/api/manifest/url")?.body).toBe(JSON.stringify({ url: OTHER_URL }));
    expect(posts()).toEqual(["/api/manifest/url"]);
    type(OTHER_URL);
    await screen.findByText("This URL is already the current manifest source");
    expect((button("Update Manifest") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Current version:", { exact: false }).textContent).toBe("Current version: 8");
  });

  it("marks the form as updating while the update runs", async () => {
    let finish: () => void = () => {};
    const setManifestFromUrl = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const storeAction = appStore.getState().setManifestFromUrl;
    onTestFinished(() => appStore.setState({ setManifestFromUrl: storeAction }));
    draw({ orchestratorStatus: stopped, setManifestFromUrl });
    type(OTHER_URL);
    fireEvent.click(button("Update Manifest"));
    fireEvent.click(within(await dialog()).getByRole("button", { name: "Update Manifest" }));
    const busy = await screen.findByRole("button", { name: "Updating..." });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(field().disabled).toBe(true);
    expect((button("Reset to default manifest URL") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Reset Cache") as HTMLButtonElement).disabled).toBe(false);
    act(() => finish());
    await screen.findByRole("button", { name: "Update Manifest" });
    expect(field().disabled).toBe(false);
    expect(setManifestFromUrl).toHaveBeenCalledWith(OTHER_URL);
  });

  it("a refused address ends in the error toast, the daemon's text only on the console", async () => {
    api.json("POST", "/api/manifest/url", { error: "Only HTTP/HTTPS URLs are allowed" }, 400);
    draw({ orchestratorStatus: stopped });
    type("ftp://example.org/m.json");
    fireEvent.click(button("Update Manifest"));
    fireEvent.click(within(await dialog()).getByRole("button", { name: "Update Manifest" }));
    expect(await toastOf("Failed to update manifest")).toBe("error");
    expect(screen.queryByText(/Only HTTP/)).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to update manifest:", expect.objectContaining({ status: 400 }));
    expect(screen.queryByText("Manifest updated successfully")).toBeNull();
  });

  it("when the orchestrator started while the dialog was open, stops and starts it after the update", async () => {
    api.json("POST", "/api/manifest/url", manifestFrom(OTHER_URL, "8"));
    api.on("POST", "/api/orchestrator/stop", { status: 204 });
    api.on("POST", "/api/orchestrator/start", { status: 204 });
    draw({ orchestratorStatus: stopped });
    type(OTHER_URL);
    fireEvent.click(button("Update Manifest"));
    const box = await dialog();
    act(() => appStore.setState({ orchestratorStatus: running }));
    expect(within(box).getByText("The orchestrator will be restarted automatically.")).toBeTruthy();
    fireEvent.click(within(box).getByRole("button", { name: "Update Manifest" }));
    expect(await toastOf("Orchestrator restarted")).toBe("success");
    expect(await toastOf("Manifest updated successfully")).toBe("success");
    expect(await toastOf("Restarting orchestrator...")).toBe("info");
    expect(posts()).toEqual(["/api/manifest/url", "/api/orchestrator/stop", "/api/orchestrator/start"]);
  });

  it("a failed stop after the update ends the road with the update's error toast and starts nothing", async () => {
    api.json("POST", "/api/manifest/url", manifestFrom(OTHER_URL, "8"));
    api.json("POST", "/api/orchestrator/stop", { error: "Stop timed out" }, 500);
    draw({ orchestratorStatus: stopped });
    type(OTHER_URL);
    fireEvent.click(button("Update Manifest"));
    const box = await dialog();
    act(() => appStore.setState({ orchestratorStatus: running }));
    fireEvent.click(within(box).getByRole("button", { name: "Update Manifest" }));
    expect(await toastOf("Failed to update manifest")).toBe("error");
    expect(await toastOf("Manifest updated successfully")).toBe("success");
    expect(await toastOf("Restarting orchestrator...")).toBe("info");
    expect(screen.queryByText("Orchestrator restarted")).toBeNull();
    expect(posts()).toEqual(["/api/manifest/url", "/api/orchestrator/stop"]);
    expect(appStore.getState().manifest?.version).toBe("8");
  });
});

it("the route /settings shows the page, and its back button leads to the dashboard", async () => {
  api.json("GET", "/api/manifest", manifestFrom(OTHER_URL, "route-1"));
  const { router } = renderApp("/settings");
  const version = await screen.findByText("Current version:", { exact: false }, slowly);
  expect(version.textContent).toBe("Current version: route-1");
  fireEvent.click(button("Back to Dashboard"));
  await waitFor(() => expect(router.state.location.pathname).toBe("/"));
});
