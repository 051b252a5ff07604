// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceInstance, ServiceState } from "../../api/types";
import { INJECTION, inSeconds, service } from "../../testing/services";
import { toast, Toaster } from "../ui/toaster";
import { TooltipProvider } from "../ui/tooltip";
import { ServiceCard, type ServiceCardProps } from "./ServiceCard";
import { SECRET_MASK } from "./secret-mask";

// Counts the drawings of the card itself (its outer card), not of the leaves inside it.
const cardDraws = vi.hoisted(() => ({ count: 0 }));
vi.mock("../ui/card", async (original) => {
  const card = await original<typeof import("../ui/card")>();
  return {
    ...card,
    Card: (props: Parameters<typeof card.Card>[0]) => {
      cardDraws.count++;
      return card.Card(props);
    },
  };
});

// The page's observer of what is in view, told by the tests what is: an element is in view until a
// test says otherwise (`seen`).
const observed = vi.hoisted(() => new Map<Element, IntersectionObserverCallback>());
vi.stubGlobal(
  "IntersectionObserver",
  class {
    constructor(private readonly tell: IntersectionObserverCallback) {}
    observe(element: Element) {
      observed.set(element, this.tell);
    }
    unobserve(element: Element) {
      observed.delete(element);
    }
    disconnect() {}
  },
);

function seen(element: Element, inView: boolean) {
  const tell = observed.get(element);
  if (!tell) throw new Error("the element is not followed");
  act(() => tell([{ target: element, isIntersecting: inView } as IntersectionObserverEntry], {} as IntersectionObserver));
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  act(() => {
    toast.dismiss();
  });
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const callbacks = () => ({
  onStart: vi.fn(async () => {}),
  onStop: vi.fn(async () => {}),
  onRestart: vi.fn(async () => {}),
  onCheckHealth: vi.fn(),
  onViewLogs: vi.fn(),
});

function draw(record: ServiceInstance, props: Partial<ServiceCardProps> = {}) {
  const all = { ...callbacks(), ...props };
  const view = render(
    <>
      <ServiceCard service={record} {...all} />
      <Toaster />
    </>,
    { wrapper: TooltipProvider },
  );
  return { ...all, ...view };
}

async function openMenu() {
  fireEvent.pointerDown(screen.getByRole("button", { name: "Service actions" }), { button: 0, ctrlKey: false });
  return screen.findByRole("menu");
}

const entries = (menu: HTMLElement) => within(menu).queryAllByRole("menuitem").map((item) => item.textContent);
const separators = (menu: HTMLElement) => menu.querySelectorAll("[role=separator]").length;

async function choose(entry: string) {
  const menu = await openMenu();
  fireEvent.click(within(menu).getByRole("menuitem", { name: entry }));
}

describe("the state", () => {
  it.each<[ServiceState, string, string[], number]>([
    ["Running", "RUNNING", ["Stop", "Restart", "Check Health", "View Logs", "View JSON"], 1],
    ["Stopped", "STOPPED", ["Start", "View Logs", "View JSON"], 1],
    ["Failed", "FAILED", ["Start", "View Logs", "View JSON"], 1],
    ["Starting", "STARTING", ["View Logs", "View JSON"], 0],
    ["Stopping", "STOPPING", ["View Logs", "View JSON"], 0],
    ["Downloading", "DOWNLOADING", ["View Logs", "View JSON"], 0],
  ])("%s shows the badge %s and offers %j", async (state, badge, offered, separatorCount) => {
    draw(service("api", { status: { state } }));
    expect(screen.getByText(badge)).toBeTruthy();
    const menu = await openMenu();
    expect(entries(menu)).toEqual(offered);
    expect(separators(menu)).toBe(separatorCount);
  });

  it("offers no entry whose callback is missing, and custom actions before the separator", async () => {
    const extra = vi.fn();
    render(<ServiceCard service={service("api", { status: { state: "Starting" } })} customActions={[{ label: "Configure Sync", onClick: extra }]} />);
    const menu = await openMenu();
    expect(entries(menu)).toEqual(["Configure Sync", "View JSON"]);
    expect(separators(menu)).toBe(1);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Configure Sync" }));
    expect(extra).toHaveBeenCalledOnce();
  });

  it.each<[string, Parameters<typeof fireEvent.keyDown>[1]]>([
    ["Enter", { key: "Enter" }],
    ["Space", { key: " " }],
    ["the down arrow", { key: "ArrowDown" }],
  ])("opens from the keyboard with %s, and again after it was closed, its button telling so", async (_key, press) => {
    draw(service("api", { status: { state: "Running" } }));
    // The button is made anew with the menu at its first use: it is looked up each time.
    const trigger = () => screen.getByRole("button", { name: "Service actions" });
    expect([trigger().getAttribute("aria-haspopup"), trigger().getAttribute("aria-expanded")]).toEqual(["menu", "false"]);
    fireEvent.keyDown(trigger(), press);
    const menu = await screen.findByRole("menu");
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    expect(trigger().getAttribute("aria-controls")).toBe(menu.id);
    fireEvent.keyDown(menu, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(trigger().getAttribute("aria-expanded")).toBe("false");
    expect(entries(await openMenu())).toEqual(["Stop", "Restart", "Check Health", "View Logs", "View JSON"]);
  });

  it("shows the downloading line only while downloading", () => {
    draw(service("api", { status: { state: "Downloading", pid: null } }));
    expect(screen.getByText("Downloading binary...")).toBeTruthy();
    expect(screen.queryByText(/PID:/)).toBeNull();
  });
});

describe("the details", () => {
  it.each<[string, Partial<ServiceInstance["status"]["health"]>, string, string]>([
    ["healthy", { status: "healthy" }, "Healthy", "text-green-600"],
    ["unhealthy", { status: "unhealthy", status_reason: "connection refused" }, "Unhealthy: connection refused", "text-red-600"],
    ["unknown", { status: "unknown" }, "Unknown", "text-gray-500"],
  ])("health %s reads %s", (_case, health, text, colour) => {
    draw(service("api", { status: { health: { status: "unknown", consecutive_failures: 0, last_check: null, next_check: null, ...health } } }));
    expect(screen.getByText(text).className).toContain(colour);
  });

  it("shows port, pid, restarts against the policy, and the uptime ticking every second without drawing the card again", () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T12:00:00Z") });
    draw(
      service("api", {
        port: 8080,
        restart: { mode: "limited", attempts: 5 },
        status: { started_at: inSeconds(-90), restart: { count: 2, last_restart: null, next_eligible: null, consecutive_failures: 0 } },
      }),
    );
    expect(screen.getByText("Port: 8080")).toBeTruthy();
    expect(screen.getByText("PID: 4242")).toBeTruthy();
    expect(screen.getByText("Restarts: 2/5")).toBeTruthy();
    expect(screen.getByText("Up: 1m 30s")).toBeTruthy();
    const drawn = cardDraws.count;
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("Up: 1m 31s")).toBeTruthy();
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getByText("Up: 2m 31s")).toBeTruthy();
    expect(cardDraws.count).toBe(drawn);
  });

  it("stops ticking the uptime while it is out of view and shows it current again when it comes back", () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T12:00:00Z") });
    draw(service("api", { status: { started_at: inSeconds(-90) } }));
    const uptime = screen.getByText("Up: 1m 30s");
    seen(uptime, false);
    act(() => vi.advanceTimersByTime(5000));
    expect(uptime.textContent).toBe("Up: 1m 30s");
    seen(uptime, true);
    expect(uptime.textContent).toBe("Up: 1m 35s");
    act(() => vi.advanceTimersByTime(1000));
    expect(uptime.textContent).toBe("Up: 1m 36s");
  });

  it.each<[string, Parameters<typeof service>[1]]>([
    ["a stopped service", { status: { state: "Stopped", started_at: inSeconds(-90), pid: null } }],
    ["a running one without start time", { status: { started_at: null } }],
  ])("%s shows no uptime", (_case, change) => {
    draw(service("api", change));
    expect(screen.queryByText(/Up:/)).toBeNull();
  });

  it("shows no restarts item for a count of 0, nor the attempts when the policy has none", () => {
    const { rerender } = draw(service("api", { restart: { mode: "always" }, status: {} }));
    expect(screen.queryByText(/Restarts:/)).toBeNull();
    rerender(<ServiceCard service={service("api", { restart: { mode: "always" }, status: { restart: { count: 3, last_restart: null, next_eligible: null, consecutive_failures: 0 } } })} />);
    expect(screen.getByText("Restarts: 3")).toBeTruthy();
  });
});

describe("the expanded section", () => {
  it("a failed service with a restart ahead and an error opens on Show More", () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T12:00:00Z") });
    draw(service("api", { status: { state: "Failed", error_message: "exit status 3\nsee stderr.log", restart: { count: 1, last_restart: null, next_eligible: inSeconds(45), consecutive_failures: 1 } } }));
    expect(screen.queryByText("Error:")).toBeNull();
    fireEvent.click(screen.getByText("Show More"));
    expect(screen.getByText("Restart scheduled in")).toBeTruthy();
    const badge = screen.getByText("45s");
    expect(badge.className).toContain("bg-orange-500");
    expect(screen.getByText("Service failed:")).toBeTruthy();
    expect(screen.getByText("Automatic restart will be attempted", { exact: false })).toBeTruthy();
    const message = screen.getByText(/exit status 3/);
    expect(message.textContent).toBe("exit status 3\nsee stderr.log");
    expect(message.className).toContain("whitespace-pre-wrap");
    fireEvent.click(screen.getByText("Show Less"));
    expect(screen.queryByText("Restart scheduled in")).toBeNull();
  });

  it.each<[string, number, string]>([
    ["4 minutes ahead", 240, "bg-yellow-400"],
    ["10 minutes past", -600, "animate-pulse"],
    ["an hour ahead", 3_600, "bg-blue-50"],
  ])("a restart %s has its tint", (_case, seconds, tint) => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T12:00:00Z") });
    draw(service("api", { status: { error_message: "x", restart: { count: 0, last_restart: null, next_eligible: inSeconds(seconds), consecutive_failures: 0 } } }));
    fireEvent.click(screen.getByText("Show More"));
    const badge = screen.getByText("Restart scheduled in").querySelector("[data-slot=badge]");
    expect(badge?.className).toContain(tint);
  });

  it("notes health failures only while no check is due, and without anything to show has no toggle", () => {
    const failures = { status: "unhealthy" as const, status_reason: "timeout", consecutive_failures: 2, last_check: null };
    const { rerender } = draw(service("api", { status: { health: { ...failures, next_check: null } } }));
    fireEvent.click(screen.getByText("Show More"));
    expect(screen.getByText("Health check failures: 2")).toBeTruthy();
    rerender(<ServiceCard service={service("api", { status: { health: { ...failures, next_check: inSeconds(10) } } })} />);
    expect(screen.queryByText("Show More")).toBeNull();
    expect(screen.queryByText("Show Less")).toBeNull();
  });
});

describe("confirmed operations", () => {
  it.each<["Start" | "Stop" | "Restart", ServiceState, string, string, "onStart" | "onStop" | "onRestart"]>([
    ["Start", "Stopped", "Are you sure you want to start the API service? This will initialize the service and make it available.", "Start Service", "onStart"],
    ["Stop", "Running", "Are you sure you want to stop the API service? This will terminate the running process and make the service unavailable.", "Stop Service", "onStop"],
    [
      "Restart",
      "Running",
      "Are you sure you want to restart the API service? This will stop and then start the service, causing a brief interruption.",
      "Restart Service",
      "onRestart",
    ],
  ])("%s asks first, then calls back with the name", async (entry, state, body, action, callback) => {
    const card = draw(service("api", { status: { state } }));
    await choose(entry);
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText(`${entry} API?`)).toBeTruthy();
    expect(within(dialog).getByText(body)).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Cancel");
    const button = within(dialog).getByRole("button", { name: action });
    expect(button.className.includes("bg-destructive")).toBe(entry !== "Start");
    fireEvent.click(button);
    await waitFor(() => expect(card[callback]).toHaveBeenCalledWith("api"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("Cancel and Escape change nothing", async () => {
    const card = draw(service("api"));
    await choose("Stop");
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    await choose("Restart");
    fireEvent.keyDown(await screen.findByRole("alertdialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(card.onStop).not.toHaveBeenCalled();
    expect(card.onRestart).not.toHaveBeenCalled();
  });

  it("while one runs every entry is disabled and a second confirmation is dropped; a failure goes to the console", async () => {
    let finish: (error?: Error) => void = () => {};
    const onStop = vi.fn(() => new Promise<void>((resolve, reject) => (finish = (error) => (error ? reject(error) : resolve()))));
    draw(service("api"), { onStop });
    await choose("Stop");
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Stop Service" }));
    await waitFor(() => expect(onStop).toHaveBeenCalledOnce());
    const menu = await openMenu();
    for (const item of within(menu).getAllByRole("menuitem")) expect(item.getAttribute("data-disabled")).not.toBeNull();
    fireEvent.keyDown(menu, { key: "Escape" });
    await act(async () => finish(new Error("Service is already stopping")));
    expect(console.error).toHaveBeenCalledWith("Failed to perform action:", expect.any(Error));
    const again = await openMenu();
    expect(within(again).getByRole("menuitem", { name: "Stop" }).getAttribute("data-disabled")).toBeNull();
  });

  it("Check Health and View Logs act at once", async () => {
    const card = draw(service("api"));
    await choose("Check Health");
    await choose("View Logs");
    expect(card.onCheckHealth).toHaveBeenCalledWith("api");
    expect(card.onViewLogs).toHaveBeenCalledWith("api");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("the open dialog", () => {
  const web = service("web", { type: "static", port: 3000 });

  it.each<[string, ServiceInstance, string | undefined]>([
    ["a binary service", service("api", { port: 3000 }), "192.168.1.20"],
    ["a static service without a port", service("web", { type: "static" }), "192.168.1.20"],
    ["any service without a LAN address", web, undefined],
  ])("%s has a plain title", (_case, record, lanIp) => {
    render(<ServiceCard service={record} lanIp={lanIp} />);
    expect(screen.queryByTitle(/Click to access/)).toBeNull();
  });

  it("opens the LAN or the loopback address and says which", async () => {
    const opener = { open: vi.fn(async () => {}) };
    draw(web, { lanIp: "192.168.1.20", opener });
    fireEvent.click(screen.getByTitle("Click to access WEB"));
    let dialog = await screen.findByRole("alertdialog");
    for (const text of ["Open WEB", "Choose how to access this service:", "Network Access (Recommended)", "http://192.168.1.20:3000", "http://localhost:3000"]) {
      expect(within(dialog).getByText(text)).toBeTruthy();
    }
    fireEvent.click(within(dialog).getByRole("button", { name: "Open Localhost" }));
    await screen.findByText("Opened via localhost");
    expect(screen.getByText("Accessing WEB on this machine only")).toBeTruthy();
    expect(screen.queryByRole("alertdialog")).toBeNull();

    fireEvent.click(screen.getByTitle("Click to access WEB"));
    dialog = await screen.findByRole("alertdialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Open Network" }));
    await screen.findByText("Opened via network");
    expect(screen.getByText("Accessing WEB at 192.168.1.20:3000")).toBeTruthy();
    expect(opener.open.mock.calls).toEqual([["http://localhost:3000"], ["http://192.168.1.20:3000"]]);
  });

  it("stays open when the localhost open fails", async () => {
    const failure = new Error("Failed to open URL: http://localhost:3000");
    const opener = { open: vi.fn(async () => Promise.reject(failure)) };
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      draw(web, { lanIp: "10.0.0.2", opener });
      fireEvent.click(screen.getByTitle("Click to access WEB"));
      fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Open Localhost" }));
      await waitFor(() => expect(unhandled).toHaveBeenCalledWith(failure, expect.anything()));
      expect(screen.getByRole("alertdialog")).toBeTruthy();
      expect(screen.queryByText("Opened via localhost")).toBeNull();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});

describe("the JSON sheet", () => {
  const replid = service("replid", {
    label: "Sync",
    env: {
      SYNC_KEY: "sk-live-1234",
      ENC_BILLING_INVOICES: "1::1::AAAA",
      ENC_BILLING_ITEMS: "1::1::BBBB",
      ENC_BILLING_PAYMENTS: "1::1::CCCC",
      ENC_MEDICAL_RECORDS: "1::1::DDDD",
      ENC_PERSONAL_DETAILS: "1::1::EEEE",
      PORT: "7700",
    },
  });

  it("shows the record with the secrets masked, searches it, and copies all of it masked", async () => {
    const writeText = vi.fn<(text: string) => Promise<void>>(async () => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    draw(replid);
    await choose("View JSON");
    const sheet = await screen.findByRole("dialog");
    expect(within(sheet).getByText("Service JSON - Sync")).toBeTruthy();
    expect(within(sheet).getByText("Raw JSON content for replid service")).toBeTruthy();
    const text = sheet.textContent ?? "";
    for (const secret of ["sk-live-1234", "AAAA", "BBBB", "CCCC", "DDDD", "EEEE"]) expect(text).not.toContain(secret);
    expect(text).toContain("7700");

    fireEvent.change(within(sheet).getByPlaceholderText("Search JSON..."), { target: { value: "1::1" } });
    expect(sheet.textContent).not.toContain("1::1");
    fireEvent.change(within(sheet).getByPlaceholderText("Search JSON..."), { target: { value: "PORT" } });
    expect(sheet.textContent).not.toContain("SYNC_KEY");

    fireEvent.click(within(sheet).getByRole("button", { name: "Copy" }));
    await within(sheet).findByRole("button", { name: "Copied" });
    const written = writeText.mock.calls[0]?.[0] ?? "";
    const copied = JSON.parse(written);
    expect(copied.name).toBe("replid");
    expect(copied.status.state).toBe("Running");
    expect(Object.entries(copied.env).filter(([key]) => key !== "PORT").every(([, value]) => value === SECRET_MASK)).toBe(true);
    expect(written).toBe(JSON.stringify(copied, null, 2));
    vi.unstubAllGlobals();
  });

  it("is searched afresh after closing and opening again", async () => {
    draw(replid);
    await choose("View JSON");
    const search = within(await screen.findByRole("dialog")).getByPlaceholderText("Search JSON...");
    fireEvent.change(search, { target: { value: "PORT" } });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await choose("View JSON");
    expect((within(await screen.findByRole("dialog")).getByPlaceholderText("Search JSON...") as HTMLInputElement).value).toBe("");
  });
});

it("draws manifest and service texts as text, never as markup", async () => {
  const hostile = service(`api`, {
    label: INJECTION,
    description: INJECTION,
    env: { NOTE: INJECTION },
    status: { error_message: INJECTION, health: { status: "unhealthy", status_reason: INJECTION, consecutive_failures: 0, last_check: null, next_check: null } },
  });
  const { container } = draw(hostile);
  fireEvent.click(screen.getByText("Show More"));
  await choose("View JSON");
  expect(document.querySelector("img")).toBeNull();
  expect(container.textContent).toContain(INJECTION);
  expect(screen.getByText(`Unhealthy: ${INJECTION}`)).toBeTruthy();
});
