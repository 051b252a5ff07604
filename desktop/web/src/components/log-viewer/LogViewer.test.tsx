// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi, type Mock } from "vitest";
import type { LogEntry } from "../../api/types";
import { toast } from "../ui/toaster";
import { LogViewer, type LogViewerProps } from "./LogViewer";

let clipboard: Mock<(text: string) => Promise<void>>;
let success: Mock;
let failure: Mock;

beforeEach(() => {
  clipboard = vi.fn(async () => {});
  Object.defineProperty(navigator, "clipboard", { value: { writeText: clipboard }, configurable: true });
  success = vi.spyOn(toast, "success").mockImplementation(() => 0) as unknown as Mock;
  failure = vi.spyOn(toast, "error").mockImplementation(() => 0) as unknown as Mock;
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function entry(message: string, level: string = "info"): LogEntry {
  return { timestamp: "2026-01-01T00:00:00Z", level, message, source: level === "error" ? "stderr" : "stdout" } as LogEntry;
}

const logs = [
  entry("server starting"),
  entry("\x1b[32mlistening\x1b[0m on 8080"),
  entry("disk almost full", "warning"),
  entry("request failed", "error"),
  entry("going down", "fatal"),
  entry('{"name":"api","msg":"ready","pid":42}'),
];

function draw(props: Partial<LogViewerProps> = {}) {
  const view = render(<LogViewer serviceName="api" logs={logs} {...props} />);
  const redraw = (more: Partial<LogViewerProps>) => view.rerender(<LogViewer serviceName="api" logs={logs} {...props} {...more} />);
  return { ...view, redraw };
}

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-slot=log-row]")];
const rowTexts = () => rows().map((row) => row.textContent);
const badge = () => document.querySelector("[data-slot=line-badge]")?.textContent;
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText("Search logs..."), { target: { value: text } });
const chooseLevel = (level: string) => fireEvent.change(screen.getByLabelText("Level"), { target: { value: level } });
const button = (title: string) => screen.getByRole("button", { name: title });

it("draws each coloured run in its own colours, however many rows share them", () => {
  draw({ logs: [entry("\x1b[31ma\x1b[0m b"), entry("\x1b[31;42mc\x1b[32md"), entry("\x1b[31me")] });
  const runs = rows().map((row) => [...row.querySelectorAll<HTMLElement>("[style]")].map((run) => [run.textContent, run.style.color, run.style.backgroundColor]));
  expect(runs).toEqual([
    [["a", "#cd3131", ""]],
    [["c", "#cd3131", "#0dbc79"], ["d", "#0dbc79", "#0dbc79"]],
    [["e", "#cd3131", ""]],
  ]);
  expect(rowTexts()).toEqual(["1INFOa b", "2INFOcd", "3INFOe"]);
});

it("draws one row per entry with its number, level badge and shown message, and counts the levels", () => {
  draw();
  expect(rowTexts()).toEqual([
    "1INFOserver starting",
    "2INFOlistening on 8080",
    "3WARNdisk almost full",
    "4ERRORrequest failed",
    "5UNKNOWNgoing down",
    "6INFO[api] ready (pid: 42)",
  ]);
  expect(badge()).toBe("6 lines");
  const options = within(screen.getByLabelText("Level")).getAllByRole("option").map((o) => o.textContent);
  expect(options).toEqual(["All levels", "Error (1)", "Warn (1)", "Info (3)", "Debug (0)", "Trace (0)"]);
  expect(screen.getByText("Lines: 6")).toBeTruthy();
  expect(screen.getByText("Paused")).toBeTruthy();
  expect(screen.getByText(/^Last updated: /)).toBeTruthy();
});

it("narrows by search and level, and tells an empty list from an empty filter", () => {
  draw();
  search("LISTEN");
  expect(rowTexts()).toEqual(["1INFOlistening on 8080"]);
  expect(badge()).toBe("1 of 6 lines");
  search("");
  chooseLevel("warn");
  expect(rowTexts()).toEqual(["1WARNdisk almost full"]);
  chooseLevel("info");
  search("nothing like it");
  expect(badge()).toBe("0 of 6 lines");
  expect(screen.getByText("No logs match your filters")).toBeTruthy();
  expect(screen.getByText("Lines: 0")).toBeTruthy();

  cleanup();
  draw({ logs: [] });
  expect(badge()).toBe("0 lines");
  expect(screen.getByText("No logs available")).toBeTruthy();
});

it("selects rows with plain, Ctrl/Cmd and Shift clicks and copies the selected raw lines in order", async () => {
  const many = Array.from({ length: 9 }, (_, i) => entry(`line ${i + 1}`));
  draw({ logs: many });
  fireEvent.click(rows()[2] as HTMLElement, { ctrlKey: true });
  fireEvent.click(rows()[6] as HTMLElement, { ctrlKey: true });
  fireEvent.click(rows()[0] as HTMLElement, { shiftKey: true });
  expect(rows().map((row) => row.getAttribute("aria-selected"))).toEqual([
    "true", "true", "true", "true", "true", "true", "true", "false", "false",
  ]);
  fireEvent.click(rows()[3] as HTMLElement, { metaKey: true });
  expect(screen.getByText("Selected: 6")).toBeTruthy();

  fireEvent.click(button("Copy 6 selected lines"));
  expect(clipboard).toHaveBeenCalledWith(
    [1, 2, 3, 5, 6, 7].map((n) => `[2026-01-01T00:00:00Z] [INFO] line ${n}`).join("\n"),
  );
  await vi.waitFor(() => expect(success).toHaveBeenCalledWith("6 lines copied to clipboard"));

  fireEvent.click(rows()[8] as HTMLElement);
  expect(screen.getByText("Selected: 1")).toBeTruthy();
  fireEvent.click(button("Clear selection"));
  expect(screen.queryByText(/^Selected:/)).toBeNull();
  expect(screen.queryByRole("button", { name: /selected lines/ })).toBeNull();
});

it("numbers, selects and copies rows across a long list the same way wherever a row lies in it", () => {
  const many = Array.from({ length: 300 }, (_, i) => entry(i % 2 === 0 ? `even ${i + 1}` : `\x1b[33modd\x1b[0m ${i + 1}`));
  draw({ logs: many });
  expect(rows()).toHaveLength(300);
  expect(rowTexts().map((text) => text?.replace(/INFO.*/, ""))).toEqual(many.map((_, i) => String(i + 1)));
  expect(rowTexts()[299]).toBe("300INFOodd 300");

  // A click on any part of a row (its number, its message, a coloured run in it) is a click on it.
  const row = (n: number) => rows()[n - 1] as HTMLElement;
  fireEvent.click(row(62).lastElementChild as HTMLElement);
  fireEvent.click(row(70).querySelector("[style]") as HTMLElement, { shiftKey: true });
  fireEvent.click(row(200).firstElementChild as HTMLElement, { ctrlKey: true });
  fireEvent.click(row(1), { ctrlKey: true });
  const picked = rows().flatMap((r, i) => (r.getAttribute("aria-selected") === "true" ? [i + 1] : []));
  expect(picked).toEqual([1, 62, 63, 64, 65, 66, 67, 68, 69, 70, 200]);
  // Wrapping touches every row's message and leaves the selection as it was.
  fireEvent.click(button("Toggle line wrapping"));
  expect(rows().every((r) => r.lastElementChild?.className === "whitespace-pre-wrap break-all")).toBe(true);
  expect(rows().flatMap((r, i) => (r.getAttribute("aria-selected") === "true" ? [i + 1] : []))).toEqual(picked);
  fireEvent.click(button("Copy 11 selected lines"));
  expect(clipboard).toHaveBeenCalledWith(picked.map((n) => `[2026-01-01T00:00:00Z] [INFO] ${many[n - 1]?.message}`).join("\n"));

  // A search that narrows the list and one that widens it back show every row again, numbered anew,
  // the line selected meanwhile still selected.
  search("even 29");
  expect(rowTexts()).toEqual(["1INFOeven 29", "2INFOeven 291", "3INFOeven 293", "4INFOeven 295", "5INFOeven 297", "6INFOeven 299"]);
  fireEvent.click(rows()[4] as HTMLElement);
  expect(rows()[4]?.getAttribute("aria-selected")).toBe("true");
  search("");
  expect(rows()).toHaveLength(300);
  expect(rowTexts()[290]).toBe("291INFOeven 291");
  expect(rows().flatMap((r, i) => (r.getAttribute("aria-selected") === "true" ? [i + 1] : []))).toEqual([297]);
});

// Lines 3 and 6 of nine are selected, then the shown list changes: a refresh (its entries read at
// a later time) or a search. `kept` are the selected rows afterwards, as they are marked, counted
// and copied (with the time of the read they came from).
const second = "2026-01-01T00:00:02Z";
const lines = (from: number, to: number, at = "2026-01-01T00:00:00Z") =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ ...entry(`line ${from + i}`), timestamp: at }) as LogEntry);
it.each<[string, (redraw: (more: Partial<LogViewerProps>) => void) => void, string[], string]>([
  ["a refresh that brought nothing new", (redraw) => redraw({ logs: lines(1, 9, second) }), ["3INFOline 3", "6INFOline 6"], second],
  ["a refresh after one line left the start and one came", (redraw) => redraw({ logs: lines(2, 10, second) }), ["2INFOline 3", "5INFOline 6"], second],
  ["a refresh that no longer holds one of them", (redraw) => redraw({ logs: lines(4, 12, second) }), ["3INFOline 6"], second],
  ["a refresh with other lines in their places", (redraw) => redraw({ logs: [...lines(1, 2), entry("x"), ...lines(4, 5), entry("y"), ...lines(7, 9)] }), [], second],
  ["a search that still shows one of them", () => search("line 6"), ["1INFOline 6"], "2026-01-01T00:00:00Z"],
  ["a search that hid them, cleared again", () => (search("line 9"), search("")), [], ""],
])("after %s, keeps the selected lines that are still shown", (_, change, kept, stamp) => {
  const { redraw } = draw({ logs: lines(1, 9) });
  fireEvent.click(rows()[2] as HTMLElement);
  fireEvent.click(rows()[5] as HTMLElement, { ctrlKey: true });
  change(redraw);
  expect(rows().filter((row) => row.getAttribute("aria-selected") === "true").map((row) => row.textContent)).toEqual(kept);
  if (kept.length === 0) {
    expect(screen.queryByText(/^Selected:/)).toBeNull();
    return;
  }
  expect(screen.getByText(`Selected: ${kept.length}`)).toBeTruthy();
  fireEvent.click(button(`Copy ${kept.length} selected lines`));
  expect(clipboard).toHaveBeenCalledWith(kept.map((row) => `[${stamp}] [INFO] ${row.replace(/^\d+INFO/, "")}`).join("\n"));
});

it("leaves the rows of lines that a refresh did not change as they are", () => {
  const { redraw } = draw({ logs: lines(1, 9) });
  fireEvent.click(rows()[4] as HTMLElement);
  const before = rows();
  redraw({ logs: [...lines(1, 9, second), entry("line 10")] });
  const after = rows();
  expect(after).toHaveLength(10);
  expect(after.slice(0, 9).every((row, i) => row === before[i])).toBe(true);
  expect(after[4]?.getAttribute("aria-selected")).toBe("true");
  redraw({ logs: [entry("changed"), ...lines(2, 9, second)] });
  expect(rows()[0]).not.toBe(before[0]);
  expect(rows()[0]?.textContent).toBe("1INFOchanged");
  expect(rows().slice(1).every((row, i) => row === before[i + 1])).toBe(true);
});

it("copies all shown raw lines with their escape sequences as received", async () => {
  draw();
  search("g");
  fireEvent.click(button("Copy all logs"));
  expect(clipboard).toHaveBeenCalledWith(
    [
      "[2026-01-01T00:00:00Z] [INFO] server starting",
      "[2026-01-01T00:00:00Z] [INFO] \x1b[32mlistening\x1b[0m on 8080",
      "[2026-01-01T00:00:00Z] [FATAL] going down",
    ].join("\n"),
  );
  await vi.waitFor(() => expect(success).toHaveBeenCalledWith("All logs copied to clipboard"));
});

// A copy is told once the clipboard has taken the text; a refused write is told as a failure with
// the clipboard's reason, and no success.
it.each<[string, () => void]>([
  ["all logs", () => fireEvent.click(button("Copy all logs"))],
  ["the selected lines", () => {
    fireEvent.click(rows()[1] as HTMLElement);
    fireEvent.click(button("Copy 1 selected lines"));
  }],
])("tells the copy of %s only once the clipboard has answered", async (_, copy) => {
  let answer: { resolve: () => void; reject: (error: Error) => void } | undefined;
  clipboard.mockImplementation(() => new Promise<void>((resolve, reject) => (answer = { resolve, reject })));
  draw();
  copy();
  await Promise.resolve();
  expect(success).not.toHaveBeenCalled();
  answer?.reject(new DOMException("Write permission denied.", "NotAllowedError"));
  await vi.waitFor(() => expect(failure).toHaveBeenCalledWith("Failed to copy to clipboard", { description: "Write permission denied." }));
  expect(success).not.toHaveBeenCalled();
  expect(console.error).toHaveBeenCalledWith("Failed to copy:", expect.any(DOMException));

  copy();
  answer?.resolve();
  await vi.waitFor(() => expect(success).toHaveBeenCalledOnce());
  expect(failure).toHaveBeenCalledOnce();
});

it("downloads the shown raw lines as {service}-logs-{ms}.log through a released object address", async () => {
  vi.spyOn(Date, "now").mockReturnValue(1767225600123);
  const created: Blob[] = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    created.push(blob as Blob);
    return "blob:corvane/1";
  });
  const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  const clicked: HTMLAnchorElement[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push(this);
  });

  draw();
  chooseLevel("error");
  fireEvent.click(button("Download logs"));

  expect(clicked).toHaveLength(1);
  expect(clicked[0]?.download).toBe("api-logs-1767225600123.log");
  expect(clicked[0]?.href).toBe("blob:corvane/1");
  expect(clicked[0]?.isConnected).toBe(false);
  expect(created[0]?.type).toBe("text/plain");
  expect(await created[0]?.text()).toBe("[2026-01-01T00:00:00Z] [ERROR] request failed");
  expect(success).toHaveBeenCalledWith("Downloaded logs for api");
  await vi.waitFor(() => expect(revoke).toHaveBeenCalledWith("blob:corvane/1"));
});

it("reports the line count, auto-refresh and refresh to the page, and wraps on demand", () => {
  const onLineCountChange = vi.fn();
  const onAutoRefreshChange = vi.fn();
  const onRefresh = vi.fn();
  const { redraw } = draw({ lineCount: 200, onLineCountChange, onAutoRefreshChange, onRefresh });
  const lines = screen.getByLabelText("Lines") as HTMLSelectElement;
  expect(lines.value).toBe("200");
  expect(within(lines).getAllByRole("option").map((o) => o.textContent)).toEqual(["50", "100", "200", "500", "1000"]);
  fireEvent.change(lines, { target: { value: "500" } });
  expect(onLineCountChange).toHaveBeenCalledWith(500);
  expect(rows()).toHaveLength(6);

  fireEvent.click(button("Toggle auto-refresh"));
  expect(onAutoRefreshChange).toHaveBeenCalledWith(true);
  redraw({ autoRefresh: true, isLoading: true });
  expect(screen.getByText("Live")).toBeTruthy();
  fireEvent.click(button("Toggle auto-refresh"));
  expect(onAutoRefreshChange).toHaveBeenLastCalledWith(false);
  expect((button("Refresh logs") as HTMLButtonElement).disabled).toBe(true);
  redraw({ isLoading: false });
  fireEvent.click(button("Refresh logs"));
  expect(onRefresh).toHaveBeenCalledOnce();

  const message = () => rows()[0]?.lastElementChild?.className;
  expect(message()).toContain("whitespace-pre");
  fireEvent.click(button("Toggle line wrapping"));
  expect(message()).toContain("whitespace-pre-wrap");
});

it("shows markup in a log line as text", () => {
  draw({ logs: [entry('<img src=x onerror="window.__hit=1">'), entry('{"msg":"<script>window.__hit=2</script>"}')] });
  expect(document.querySelector("[data-slot=log-viewer] img, [data-slot=log-viewer] script")).toBeNull();
  expect(rowTexts()).toEqual(['1INFO<img src=x onerror="window.__hit=1">', "2INFO<script>window.__hit=2</script>"]);
});

it("keeps to the newest line while its end is in view, and stays put once the user scrolls up", () => {
  const { redraw } = draw();
  const area = document.querySelector("[data-slot=log-body]") as HTMLElement;
  Object.defineProperty(area, "scrollHeight", { value: 1000, configurable: true });
  Object.defineProperty(area, "clientHeight", { value: 100, configurable: true });
  redraw({ logs: [...logs, entry("new")] });
  expect(area.scrollTop).toBe(1000);

  area.scrollTop = 895;
  fireEvent.scroll(area);
  redraw({ logs: [...logs, entry("newer")] });
  expect(area.scrollTop).toBe(1000);

  area.scrollTop = 300;
  fireEvent.scroll(area);
  redraw({ logs: [...logs, entry("newest")] });
  expect(area.scrollTop).toBe(300);
});
