// @vitest-environment happy-dom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogEntry, OrchestratorStatus, ServiceInstance } from "../../api/types";
import { SECRET_MASK } from "../../components/service-card/secret-mask";
import type { AppData } from "../../store/app-state";
import { appStore } from "../../store/app-store";
import type { FakeFetch } from "../../testing/fake-fetch";
import { endViewTest, fakeApi, renderView } from "../../testing/render-app";
import { INJECTION, inSeconds, orchestratorStatus, service } from "../../testing/services";
import { Dashboard } from "./Dashboard";
import { cardsInView } from "./ServiceGrid";
import { LOGS_REFRESH_MS } from "./use-logs-auto-refresh";

let api: FakeFetch;

beforeEach(() => {
  api = fakeApi();
});

afterEach(endViewTest);

function draw(state: Partial<AppData>) {
  const onSettings = vi.fn();
  renderView(<Dashboard onSettings={onSettings} />, { manifest: { version: "1", services: {} }, ...state });
  return { onSettings };
}

const strip = () => screen.getByTestId("status-strip");

// The tooltip of the strip's segment that shows `text` (looked up each time: a segment is made anew
// with its tooltip at its first use).
async function tooltipOf(text: string | RegExp) {
  const segment = () => within(strip()).getByText(text).closest("span.inline-flex") as HTMLElement;
  fireEvent.focus(segment());
  const tip = await screen.findByRole("tooltip");
  const content = tip.textContent;
  fireEvent.blur(segment());
  await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  return content;
}

async function openMenuOf(name: string) {
  const card = document.querySelector(`[data-service="${name}"]`) as HTMLElement;
  fireEvent.pointerDown(within(card).getByRole("button", { name: "Service actions" }), { button: 0, ctrlKey: false });
  return screen.findByRole("menu");
}

async function chooseFor(name: string, entry: string) {
  fireEvent.click(within(await openMenuOf(name)).getByRole("menuitem", { name: entry }));
}

describe("the header and the status strip", () => {
  it("shows the badge, the figures in order and their tooltips", async () => {
    const status = orchestratorStatus({
      started_at: new Date(Date.now() - 3_723_000).toISOString(),
      reconciler: { services_running: 2, services_total: 4, services_failed: 1, manifest_version: "7" },
      host: { lan_ip: "10.1.2.3", platform: "linux", arch: "x86_64" },
    });
    const { onSettings } = draw({
      orchestratorStatus: status,
      manifest: { version: "7", services: {}, source: "https://manifests.example.org/corvane.json" },
      serviceOverrides: { api: { env: { A: "1" } }, web: {} },
      services: [
        service("api", { status: { health: { status: "healthy", consecutive_failures: 0, last_check: null, next_check: inSeconds(120) } } }),
        service("db", { status: { state: "Failed", restart: { count: 1, last_restart: null, next_eligible: inSeconds(30), consecutive_failures: 1 } } }),
      ],
    });
    expect(within(screen.getByRole("banner")).getByText("RUNNING")).toBeTruthy();
    const segments = [...strip().querySelectorAll(":scope > span.inline-flex")].map((s) => s.textContent);
    expect(segments).toEqual([
      "1h 2m 3s",
      "2/4 running",
      "1 failed",
      "1 healthy",
      expect.stringMatching(/^1 restart pending\d+s$/),
      "v7(manifests.example.org)",
      "Overrides (2)",
      "10.1.2.3",
    ]);
    expect(await tooltipOf("2")).toBe("2 of 4 services running");
    expect(await tooltipOf("1 failed")).toBe("1 service failed - check logs");
    expect(await tooltipOf("healthy")).toMatch(/^1 service reporting healthyNext health check:(1m \d+s|2m)$/);
    expect(await tooltipOf("1 restart pending")).toMatch(/^1 service scheduled for restart - next at .+/);
    expect(await tooltipOf("v7")).toBe("Manifest v7 from manifests.example.org - Click icon to view JSON");
    expect(await tooltipOf("Overrides (2)")).toBe("Service overrides for api, web - Click icon to view JSON");
    expect(await tooltipOf("10.1.2.3")).toBe("LAN IP: 10.1.2.3Platform: linuxArch: x86_64");
    expect(await tooltipOf("1h 2m 3s")).toMatch(/^Uptime: Started .+/);

    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(onSettings).toHaveBeenCalledOnce();
  });

  it.each<[string, Partial<OrchestratorStatus["reconciler"]>, string | undefined, string[]]>([
    ["three failed, a file manifest", { services_failed: 3, manifest_version: "2" }, "/etc/corvane/manifest.json", ["3 failed", "v2"]],
    ["nothing failed, no version", { services_failed: 0, manifest_version: null }, undefined, []],
  ])("%s", async (_case, reconciler, source, shown) => {
    draw({ orchestratorStatus: orchestratorStatus({ reconciler }), manifest: { version: "2", services: {}, source }, services: [service("api")] });
    for (const text of shown) expect(within(strip()).getByText(text)).toBeTruthy();
    if (reconciler.services_failed === 3) {
      expect(await tooltipOf("3 failed")).toBe("3 services failed - check logs");
      expect(await tooltipOf("v2")).toBe("Manifest v2 - Click icon to view JSON");
    } else {
      expect(within(strip()).queryByText(/failed/)).toBeNull();
      expect(within(strip()).queryByText(/^v/)).toBeNull();
      expect(within(strip()).queryByText(/restart/)).toBeNull();
      expect(within(strip()).queryByText(/healthy/)).toBeNull();
    }
  });

  it("draws no strip while the orchestrator is stopped, and shows the status fetch's failure", () => {
    draw({
      orchestratorStatus: orchestratorStatus({ status: "stopped" }),
      services: [service("api")],
      errors: { orchestrator: { message: "Network error", timestamp: 1 } },
    });
    expect(within(screen.getByRole("banner")).getByText("STOPPED")).toBeTruthy();
    expect(screen.queryByTestId("status-strip")).toBeNull();
    expect(within(screen.getByRole("alert")).getByText("Network error")).toBeTruthy();
  });
});

describe("the cards", () => {
  it("come static first, each kind by name, and narrow by search and filter", async () => {
    draw({
      orchestratorStatus: orchestratorStatus(),
      services: [service("zeta"), service("web", { type: "static" }), service("api", { status: { state: "Stopped" } }), service("docs", { type: "static" })],
    });
    const order = () => [...document.querySelectorAll("[data-service]")].map((card) => card.getAttribute("data-service"));
    expect(order()).toEqual(["docs", "web", "api", "zeta"]);
    fireEvent.change(screen.getByPlaceholderText("Search services by name, label, or description..."), { target: { value: "ZE" } });
    expect(order()).toEqual(["zeta"]);
  });

  it("draws the sync service with its own card, which follows the stored sync key", async () => {
    draw({ orchestratorStatus: orchestratorStatus(), services: [service("api"), service("replid", { status: { state: "Stopped" } })] });
    const card = (name: string) => document.querySelector(`[data-service="${name}"]`) as HTMLElement;
    expect(within(card("replid")).getByText("Not Configured")).toBeTruthy();
    expect(within(card("replid")).queryByRole("button", { name: "Service actions" })).toBeNull();
    expect(within(card("api")).getByRole("button", { name: "Service actions" })).toBeTruthy();
    act(() => appStore.setState({ serviceOverrides: { replid: { env: { SYNC_KEY: "k", SYNC_ORGANIZATION: "org-1" } } } }));
    expect(within(card("replid")).getByText("✓ Configured", { exact: false })).toBeTruthy();
    expect(within(card("replid")).getByRole("button", { name: "Service actions" })).toBeTruthy();
  });

  it("with nothing passing while running says what to change, and its buttons clear it", async () => {
    draw({ orchestratorStatus: orchestratorStatus(), services: [service("api")] });
    fireEvent.change(screen.getByPlaceholderText("Search services by name, label, or description..."), { target: { value: "nope" } });
    expect(screen.getByText("No services match your current filters.")).toBeTruthy();
    expect(screen.getByText('Try adjusting your search term: "nope"')).toBeTruthy();
    expect(screen.queryByText("Show All Services")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Clear Search" }));
    expect(document.querySelector('[data-service="api"]')).not.toBeNull();
  });

  it("with the orchestrator stopped offers to start it, after a confirmation", async () => {
    api.on("POST", "/api/orchestrator/start", { status: 204 });
    api.json("GET", "/api/orchestrator/status", orchestratorStatus());
    api.json("GET", "/api/services", { data: [], total: 0 });
    draw({ orchestratorStatus: orchestratorStatus({ status: "stopped" }), services: [] });
    expect(screen.getByText("Start the orchestrator to see your services.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start Orchestrator" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("Start Orchestrator?")).toBeTruthy();
    expect(
      within(dialog).getByText(
        "This will start the orchestrator and begin managing all configured services. Services will be started according to the current manifest configuration.",
      ),
    ).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Start Orchestrator" }));
    await screen.findByText("Orchestrator started successfully");
    expect(api.count("POST", "/api/orchestrator/start")).toBe(1);
  });

  it("a failed start of the orchestrator is an error toast", async () => {
    api.json("POST", "/api/orchestrator/start", { error: "database is locked" }, 500);
    draw({ orchestratorStatus: orchestratorStatus({ status: "stopped" }), services: [] });
    fireEvent.click(screen.getByRole("button", { name: "Start Orchestrator" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Start Orchestrator" }));
    await screen.findByText("Failed to start orchestrator");
    expect(console.error).toHaveBeenCalledWith("Failed to start orchestrator:", expect.anything());
  });

  it("while the list loads and nothing shows, the page is a spinner", () => {
    draw({ services: [], isLoading: { services: true } });
    expect(screen.getByText("Loading dashboard...")).toBeTruthy();
    expect(screen.queryByText("Corvane")).toBeNull();
  });

  it("draws every manifest text as text", async () => {
    draw({
      orchestratorStatus: orchestratorStatus({ reconciler: { manifest_version: INJECTION } }),
      manifest: { version: INJECTION, services: {}, source: INJECTION },
      services: [service("api", { label: INJECTION, description: INJECTION })],
    });
    fireEvent.click(screen.getByRole("button", { name: "View manifest JSON" }));
    await screen.findByText("Raw Manifest JSON");
    expect(document.querySelector("img")).toBeNull();
    expect(document.body.textContent).toContain(`Manifest version ${INJECTION} from ${INJECTION}`);
  });
});

describe("a long list of cards", () => {
  it("draws whole at once only the cards the window shows, the others empty of the same size, each whole right after", async () => {
    const many = Array.from({ length: 60 }, (_, i) => service(`svc-${String(i).padStart(2, "0")}`));
    draw({ orchestratorStatus: orchestratorStatus(), services: many });
    const cards = () => [...document.querySelectorAll<HTMLElement>("[data-service]")];
    expect(cards().map((card) => card.dataset.service)).toEqual(many.map((one) => one.name));
    const inView = cardsInView(window);
    const waiting = cards().filter((card) => card.getAttribute("aria-busy") === "true");
    expect(waiting).toEqual(cards().slice(inView));
    expect(waiting.every((card) => card.textContent === "" && card.className.includes("min-h-[180px]"))).toBe(true);
    expect(cards().slice(0, inView).every((card) => within(card).queryByRole("button", { name: "Service actions" }) !== null)).toBe(true);
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Service actions" })).toHaveLength(60));
    expect(document.querySelector("[aria-busy=true]")).toBeNull();
    expect(within(await openMenuOf("svc-59")).getByRole("menuitem", { name: "Stop" })).toBeTruthy();
    // Once all are whole they stay so: a service added before them moves every card down a place.
    act(() => appStore.setState({ services: [service("svc-000"), ...many] }));
    expect(cards()).toHaveLength(61);
    expect(document.querySelector("[aria-busy=true]")).toBeNull();
    expect(screen.getByRole("menu")).toBeTruthy();
  });

  it.each<[string, number, number, number]>([
    ["a large window", 1400, 950, 15],
    ["the bench's", 1280, 900, 12],
    ["a medium one", 900, 800, 8],
    ["a narrow one", 500, 700, 3],
    ["a very low one", 1400, 100, 3],
  ])("counts the cards %s shows (%d x %d): %d", (_case, width, height, count) => {
    const matchMedia = (query: string) => ({ matches: width >= Number(/(\d+)rem/.exec(query)?.[1]) * 16 }) as MediaQueryList;
    expect(cardsInView({ innerHeight: height, matchMedia })).toBe(count);
  });
});

describe("a card's operations through the store", () => {
  const running = (name: string) => service(name, { status: { state: "Running" } });

  it("stops after the confirmation and shows what the API then says", async () => {
    let stopped = false;
    api.on("POST", "/api/services/api/stop", () => {
      stopped = true;
      return { status: 204 };
    });
    api.on("GET", "/api/services", () => ({ status: 200, body: JSON.stringify({ data: [stopped ? service("api", { status: { state: "Stopped", pid: null } }) : running("api")], total: 1 }) }));
    draw({ orchestratorStatus: orchestratorStatus(), services: [running("api")] });
    await chooseFor("api", "Stop");
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Stop Service" }));
    await screen.findByText("STOPPED");
    expect(api.count("POST", "/api/services/api/stop")).toBe(1);
  });

  it.each<[string, string, string, string, number, string]>([
    ["a restart", "Restart", "Restart Service", "restart", 409, "Service is already stopped"],
    ["a restart", "Restart", "Restart Service", "restart", 422, "Failed to spawn: no such file"],
    ["a stop", "Stop", "Stop Service", "stop", 409, "Service is already stopped"],
  ])("%s refused with %d tells the daemon's reason in a toast", async (_case, entry, confirm, verb, status, error) => {
    api.json("POST", `/api/services/api/${verb}`, { error }, status);
    draw({ orchestratorStatus: orchestratorStatus(), services: [running("api")] });
    await chooseFor("api", entry);
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: confirm }));
    const toastText = await screen.findByText(`Failed to ${verb} 'api': ${error}`);
    expect(toastText.closest("[data-sonner-toast]")?.getAttribute("data-type")).toBe("error");
    const consoleText = verb === "restart" ? "Failed to restart api:" : "Failed to perform action:";
    expect(console.error).toHaveBeenCalledWith(consoleText, expect.objectContaining({ status, details: error }));
  });

  type Health = ServiceInstance["status"]["health"];
  const healthOf = (status: Health["status"], reason?: string): Health => ({ status, status_reason: reason, consecutive_failures: 0, last_check: null, next_check: null });
  it.each<[string, ServiceInstance[] | null, string, string]>([
    ["healthy", [service("api", { status: { health: healthOf("healthy") } })], "Service 'api' is healthy", "success"],
    ["unhealthy", [service("api", { status: { health: healthOf("unhealthy", "connection refused") } })], "Service 'api' is unhealthy: connection refused", "warning"],
    ["unknown", [service("api", { status: { health: healthOf("unknown") } })], "Service 'api' health status: unknown", "info"],
    ["gone from the list", [service("other")], "Health check completed for 'api'", "success"],
    ["refused as not running", null, "Failed to check health for 'api': Validation error", "error"],
  ])("a health check that finds it %s says so", async (_case, after, text, type) => {
    if (after) {
      api.json("POST", "/api/services/api/healthcheck", healthOf("unknown"));
      api.json("GET", "/api/services", { data: after, total: after.length });
    } else {
      api.json("POST", "/api/services/api/healthcheck", { error: "Service is not running" }, 422);
    }
    draw({ orchestratorStatus: orchestratorStatus(), services: [running("api")] });
    await chooseFor("api", "Check Health");
    const toastText = await screen.findByText(text);
    expect(toastText.closest("[data-sonner-toast]")?.getAttribute("data-type")).toBe(type);
  });

  it("refreshing all data says whether every read succeeded", async () => {
    api.json("GET", "/api/services", { data: [running("api")], total: 1 });
    api.json("GET", "/api/manifest", { version: "1", services: {} });
    api.json("GET", "/api/orchestrator/status", orchestratorStatus());
    draw({ orchestratorStatus: orchestratorStatus(), services: [running("api")] });
    fireEvent.click(screen.getByRole("button", { name: "Refresh all data" }));
    await screen.findByText("Data refreshed successfully");

    api.json("GET", "/api/manifest", { error: "database is locked" }, 500);
    fireEvent.click(screen.getByRole("button", { name: "Refresh all data" }));
    await screen.findByText("Failed to refresh data");
    expect(console.error).toHaveBeenCalledWith("Failed to refresh:", [expect.objectContaining({ message: "Server error" })]);
  });
});

describe("the logs sheet", () => {
  const entry = (message: string, source: "stdout" | "stderr" = "stdout"): LogEntry => ({
    timestamp: "2026-12-16T12:00:00Z",
    level: source === "stdout" ? "info" : "error",
    message,
    source,
  });

  it("fetches with the page's line count, which the viewer changes for the next fetch", async () => {
    api.json("GET", "/api/services/api/logs?lines=100", { data: [entry("first line"), entry(INJECTION, "stderr")], total: 2 });
    api.json("GET", "/api/services/db/logs?lines=500", { data: [entry("db line")], total: 1 });
    draw({ orchestratorStatus: orchestratorStatus(), services: [service("api"), service("db")] });
    await chooseFor("api", "View Logs");
    await screen.findByText("first line");
    expect(document.querySelector("img")).toBeNull();
    fireEvent.change(screen.getByRole("combobox", { name: "Lines" }), { target: { value: "500" } });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByText("first line")).toBeNull());
    await chooseFor("db", "View Logs");
    await screen.findByText("db line");
    expect((screen.getByRole("combobox", { name: "Lines" }) as HTMLSelectElement).value).toBe("500");
    expect(api.count("GET", "/api/services/db/logs?lines=500")).toBe(1);
  });

  it("the viewer's refresh replaces the entries, and a failed one is a toast", async () => {
    api.json("GET", "/api/services/api/logs?lines=100", { data: [entry("before")], total: 1 });
    draw({ orchestratorStatus: orchestratorStatus(), services: [service("api")] });
    await chooseFor("api", "View Logs");
    await screen.findByText("before");
    api.json("GET", "/api/services/api/logs?lines=100", { data: [entry("after")], total: 1 });
    fireEvent.click(screen.getByTitle("Refresh logs"));
    await screen.findByText("after");
    expect(screen.queryByText("before")).toBeNull();
    api.json("GET", "/api/services/api/logs?lines=100", { error: "boom" }, 500);
    fireEvent.click(screen.getByTitle("Refresh logs"));
    await screen.findByText("Failed to refresh logs for api");
    expect(console.error).toHaveBeenCalledWith("Failed to refresh logs:", expect.anything());
    expect(screen.getByText("after")).toBeTruthy();
  });

  it("auto-refresh fetches again while it is on, and a failed fetch turns it off", async () => {
    let calls = 0;
    api.on("GET", "/api/services/api/logs?lines=100", () => {
      calls += 1;
      return calls <= 2 ? { status: 200, body: JSON.stringify({ data: [entry(`fetch ${calls}`)], total: 1 }) } : { status: 500, body: JSON.stringify({ error: "boom" }) };
    });
    draw({ orchestratorStatus: orchestratorStatus(), services: [service("api")] });
    await chooseFor("api", "View Logs");
    await screen.findByText("fetch 1");
    fireEvent.click(screen.getByTitle("Toggle auto-refresh"));
    await screen.findByText("Live");
    await screen.findByText("fetch 2", undefined, { timeout: LOGS_REFRESH_MS * 3 });
    await screen.findByText("Failed to refresh logs for api", undefined, { timeout: LOGS_REFRESH_MS * 3 });
    await screen.findByText("Paused");
    expect(screen.getByText("fetch 2")).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, LOGS_REFRESH_MS * 1.5));
    expect(calls).toBe(3);
  }, LOGS_REFRESH_MS * 10);

  it("a failed fetch is a toast and leaves the sheet closed", async () => {
    api.json("GET", "/api/services/api/logs?lines=100", { error: "boom" }, 500);
    draw({ orchestratorStatus: orchestratorStatus(), services: [service("api")] });
    await chooseFor("api", "View Logs");
    await screen.findByText("Failed to fetch logs for api");
    expect(console.error).toHaveBeenCalledWith("Failed to fetch logs:", expect.anything());
    expect(screen.queryByRole("combobox", { name: "Lines" })).toBeNull();
  });
});

describe("the overrides sheet", () => {
  it("masks the sync secrets in the view, the search and the copy", async () => {
    const writeText = vi.fn<(text: string) => Promise<void>>(async () => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    draw({
      orchestratorStatus: orchestratorStatus(),
      services: [service("replid")],
      serviceOverrides: { replid: { env: { SYNC_KEY: "sk-live-9", ENC_MEDICAL_RECORDS: "1::1::SECRET", REPLID_PORT: "7700" } } },
    });
    fireEvent.click(screen.getByRole("button", { name: "View overrides JSON" }));
    const sheet = await screen.findByRole("dialog");
    expect(within(sheet).getByText("Service Overrides JSON")).toBeTruthy();
    expect(within(sheet).getByText("1 service(s) with overrides")).toBeTruthy();
    expect(sheet.textContent).not.toContain("sk-live-9");
    expect(sheet.textContent).not.toContain("SECRET");
    fireEvent.change(within(sheet).getByPlaceholderText("Search JSON..."), { target: { value: "secret" } });
    expect(sheet.textContent).not.toContain("SECRET");
    expect(sheet.textContent).not.toContain("ENC_MEDICAL_RECORDS");
    fireEvent.click(within(sheet).getByRole("button", { name: "Copy" }));
    await screen.findByText("Service config copied to clipboard");
    expect(JSON.parse(writeText.mock.calls[0]?.[0] ?? "")).toEqual({
      replid: { env: { SYNC_KEY: SECRET_MASK, ENC_MEDICAL_RECORDS: SECRET_MASK, REPLID_PORT: "7700" } },
    });
  });

  it("tells a copy that the clipboard refused as a failure, not as done", async () => {
    const writeText = vi.fn<(text: string) => Promise<void>>(async () => {
      throw new DOMException("Write permission denied.", "NotAllowedError");
    });
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    draw({ orchestratorStatus: orchestratorStatus(), services: [service("api")], serviceOverrides: { api: { env: { MODE: "x" } } } });
    fireEvent.click(screen.getByRole("button", { name: "View overrides JSON" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Copy" }));
    await screen.findByText("Failed to copy to clipboard");
    expect(screen.getByText("Write permission denied.")).toBeTruthy();
    expect(screen.queryByText("Service config copied to clipboard")).toBeNull();
  });
});
