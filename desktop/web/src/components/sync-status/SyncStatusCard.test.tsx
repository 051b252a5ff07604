// @vitest-environment happy-dom
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceInstance, ServiceOverrides, ServiceState } from "../../api/types";
import type { AppData } from "../../store/app-state";
import { appStore } from "../../store/app-store";
import type { FakeFetch } from "../../testing/fake-fetch";
import { fakeApi, resetApp } from "../../testing/render-app";
import { service } from "../../testing/services";
import { TooltipProvider } from "../ui/tooltip";
import { SyncStatusCard } from "./SyncStatusCard";

let api: FakeFetch;

beforeEach(() => {
  api = fakeApi();
});

afterEach(() => {
  resetApp();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const KEY = "sync-client-7f3a";
const ENC = `1::1::${"C".repeat(64)}::${"D".repeat(32)}`;
const configured = (env: Record<string, string> = {}): ServiceOverrides => ({
  replid: {
    env: {
      SYNC_KEY: KEY,
      ENC_BILLING_INVOICES: ENC,
      ENC_BILLING_ITEMS: ENC,
      ENC_BILLING_PAYMENTS: ENC,
      ENC_MEDICAL_RECORDS: ENC,
      ENC_PERSONAL_DETAILS: ENC,
      ...env,
    },
  },
});
const synced = {
  connection: { state: "connected", lastError: null, uptime: 90_000_000, reconnectAttempts: 0 },
  downstream: { status: "synced", mode: "live", pendingLogs: 0, lastSyncTime: null },
  upstream: { status: "synced", queueSize: 0 },
  workers: { pull: { status: "running" }, push: { status: "idle" } },
};

const replid = (state: ServiceState = "Running") => service("replid", { label: "Sync", port: 8091, status: { state, port: 8091 } });

// Draws the card for `record` over a store that lists it; `redraw` gives both a changed record.
function draw(record: ServiceInstance, overrides: ServiceOverrides | null, fields: Partial<AppData> = {}) {
  appStore.setState({ services: [record], serviceOverrides: overrides, ...fields });
  const card = (shown: ServiceInstance) => <SyncStatusCard service={shown} onStart={vi.fn(async () => {})} onStop={vi.fn(async () => {})} />;
  const view = render(card(record), { wrapper: TooltipProvider });
  const redraw = (next: ServiceInstance) => {
    act(() => appStore.setState({ services: [next] }));
    view.rerender(card(next));
  };
  return { ...view, redraw };
}

// The details row's item that starts with `label`.
const item = (label: string) =>
  [...document.querySelectorAll<HTMLElement>("span.inline-flex")].find((span) => span.textContent?.startsWith(`${label}: `)) as HTMLElement;

async function tooltipOf(label: string) {
  fireEvent.focus(item(label));
  const tip = await screen.findByRole("tooltip");
  const content = tip.textContent;
  fireEvent.blur(item(label));
  await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  return content;
}

async function openMenu() {
  fireEvent.pointerDown(screen.getByRole("button", { name: "Service actions" }), { button: 0, ctrlKey: false });
  return screen.findByRole("menu");
}

describe("the face", () => {
  it.each<[string, ServiceOverrides | null]>([
    ["no overrides", null],
    ["overrides of other services only", { web: { env: { SYNC_KEY: "not ours" } } }],
    ["a replid entry without env", { replid: { args: [] } }],
    ["an env without SYNC_KEY", { replid: { env: { SYNC_ORGANIZATION: "org-1" } } }],
    ["a SYNC_KEY that is null", { replid: { env: { SYNC_KEY: null as unknown as string } } }],
  ])("with %s is the not-configured card, without a menu and without polling", async (_case, overrides) => {
    vi.useFakeTimers();
    draw(replid("Running"), overrides);
    const card = document.querySelector('[data-service="replid"]') as HTMLElement;
    expect(within(card).getByText("Not Configured")).toBeTruthy();
    expect(within(card).getByText("replid • Configuration required")).toBeTruthy();
    expect(within(card).getByText("Configure sync key to enable this service")).toBeTruthy();
    expect(within(card).getByText("Port: 8091")).toBeTruthy();
    expect(within(card).getByText("Running")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Service actions" })).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.count("GET", "/status")).toBe(0);
  });

  it("shows the state unchanged and no port line for a service without a port", () => {
    draw(service("replid", { label: "Sync", status: { state: "Stopped" } }), null);
    expect(screen.getByText("Stopped")).toBeTruthy();
    expect(screen.queryByText(/^Port:/)).toBeNull();
  });

  it("opens the sync dialog from the not-configured card without a confirmation", async () => {
    draw(replid("Stopped"), null);
    fireEvent.click(screen.getByRole("button", { name: "Configure Sync Service" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).queryByText("Confirm Reconfiguration")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it.each([
    ["a sync key", KEY],
    ["an empty sync key", ""],
  ])("with %s is a service card with its menu, and Reconfigure", async (_case, key) => {
    api.json("GET", "/status", synced);
    draw(replid("Running"), configured({ SYNC_KEY: key }));
    expect(screen.getByText("RUNNING")).toBeTruthy();
    expect(screen.queryByText("Not Configured")).toBeNull();
    const menu = await openMenu();
    expect(within(menu).getAllByRole("menuitem").map((entry) => entry.textContent)).toEqual([
      "Stop",
      "Reconfigure",
      "View JSON",
    ]);
  });
});

describe("the configured card's details", () => {
  it("summarises the stored settings it has, never the sync key nor the encryption values", async () => {
    api.json("GET", "/status", synced);
    draw(replid(), configured({ SYNC_ORGANIZATION: "org-42", SYNC_REMOTE_URI: "https://sync.example.org" }));
    expect(item("Config").textContent).toBe("Config: ✓ Configured");
    expect(await tooltipOf("Config")).toBe("Sync ConfigurationOrganization: org-42Sync Server: https://sync.example.org");
    await waitFor(() => expect(item("Sync").textContent).toBe("Sync: Synced"));
    expect(await tooltipOf("Sync")).toContain("Sync Status Details");
    fireEvent.focus(item("Config"));
    await screen.findByRole("tooltip");
    expect(document.body.textContent).not.toContain(KEY);
    expect(document.body.textContent).not.toContain(ENC.slice(6, 30));
  });

  it("has no Config tooltip without organization, instance id and sync server", async () => {
    draw(replid("Stopped"), configured());
    fireEvent.focus(item("Config"));
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(item("Sync").textContent).toBe("Sync: Unknown");
  });

  it("lists the status document's details", async () => {
    api.json("GET", "/status", synced);
    draw(replid(), configured({ SYNC_INSTANCE_ID: "V1StGXR8_Z5jdHi6B-myT" }));
    expect(await tooltipOf("Config")).toBe("Sync ConfigurationInstance ID: V1StGXR8_Z5jdHi6B-myT");
    await waitFor(() => expect(item("Sync").textContent).toBe("Sync: Synced"));
    expect(await tooltipOf("Sync")).toBe(
      "Sync Status DetailsConnection: connectedUptime: 1d 1hReconnects: 0Mode: liveLast Sync: NeverDownloads Pending: 0" +
        "Uploads Pending: 0Last Push: NeverPull Worker: runningPush Worker: idle",
    );
  });

  it("keeps the last assessment when a fetch fails, and shows the failure in the tooltip only", async () => {
    draw(replid(), configured(), { replidStatus: { ...synced, upstream: { status: "syncing", queueSize: 3 } } });
    // No route for /status: the service answers 404.
    await waitFor(() => expect(appStore.getState().replidStatusError).toBe("HTTP 404: "));
    expect(item("Sync").textContent).toBe("Sync: Syncing");
    expect(await tooltipOf("Sync")).toBe("Sync Status ErrorError: HTTP 404: ");
  });

  it("does not break on a document without its sections", async () => {
    api.json("GET", "/status", { workers: {} });
    draw(replid(), configured());
    await waitFor(() => expect(item("Sync").textContent).toBe("Sync: Disconnected"));
    expect(await tooltipOf("Sync")).toBe(
      "Sync Status DetailsConnection: unknownUptime: N/AReconnects: 0Mode: unknownLast Sync: NeverDownloads Pending: 0" +
        "Uploads Pending: 0Last Push: NeverPull Worker: inactivePush Worker: inactive",
    );
  });
});

describe("the replid polling", () => {
  it("runs every 3 s only while the card is shown and the service runs, and marks the last document", async () => {
    vi.useFakeTimers();
    api.json("GET", "/status", synced);
    const { redraw, unmount } = draw(replid("Running"), configured());
    await vi.advanceTimersByTimeAsync(0);
    expect(api.count("GET", "/status")).toBe(1);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(api.count("GET", "/status")).toBe(3);
    expect(item("Sync").textContent).toBe("Sync: Synced");

    redraw(replid("Stopped"));
    await vi.advanceTimersByTimeAsync(9_000);
    expect(api.count("GET", "/status")).toBe(3);
    expect(item("Sync").textContent).toBe("Sync: Synced (Last)");

    redraw(replid("Running"));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(api.count("GET", "/status")).toBe(5);

    unmount();
    await vi.advanceTimersByTimeAsync(9_000);
    expect(api.count("GET", "/status")).toBe(5);
    expect(appStore.getState()._replidPollingInterval).toBeNull();
  });

  it("stops when the sync key goes away and starts when it comes", async () => {
    vi.useFakeTimers();
    api.json("GET", "/status", synced);
    draw(replid("Running"), null);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(api.count("GET", "/status")).toBe(0);
    act(() => appStore.setState({ serviceOverrides: configured() }));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(api.count("GET", "/status")).toBe(2);
    act(() => appStore.setState({ serviceOverrides: {} }));
    await vi.advanceTimersByTimeAsync(9_000);
    expect(api.count("GET", "/status")).toBe(2);
    expect(screen.getByText("Not Configured")).toBeTruthy();
  });
});

describe("reconfiguring", () => {
  it("asks first; Cancel leaves it, Continue opens the sync dialog", async () => {
    draw(replid("Stopped"), configured());
    const reconfigure = async () => {
      const menu = await openMenu();
      fireEvent.click(within(menu).getByRole("menuitem", { name: "Reconfigure" }));
      return screen.findByRole("alertdialog");
    };
    let confirmation = await reconfigure();
    expect(within(confirmation).getByText("Confirm Reconfiguration")).toBeTruthy();
    expect(
      within(confirmation).getByText(
        "This will reset your existing sync configuration. All current sync settings including your sync key, organization, and instance ID will be replaced. This action cannot be undone.",
      ),
    ).toBeTruthy();
    fireEvent.click(within(confirmation).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());

    confirmation = await reconfigure();
    fireEvent.click(within(confirmation).getByRole("button", { name: "Continue" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).queryByText("Confirm Reconfiguration")).toBeNull();
    expect(within(dialog).getByRole("heading", { name: "Sign In" })).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Close" })).toBeTruthy();
  });
});
