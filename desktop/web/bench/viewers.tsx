// The logs viewer and the JSON viewer on a page of their own, with `window.viewers` for a driver:
// each call draws synchronously and answers how long the drawing took, style and layout included.
import "./viewers.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type { LogEntry } from "../src/api/types";
import { JsonViewer } from "../src/components/json-viewer";
import { LogViewer } from "../src/components/log-viewer";

const root = createRoot(document.getElementById("root") as HTMLElement);

// A service's output as it often looks: plain lines, coloured ones, structured ones, and errors.
function sampleLogs(count: number): LogEntry[] {
  const entries: LogEntry[] = [];
  for (let i = 0; i < count; i++) {
    const timestamp = new Date(Date.UTC(2026, 0, 1, 10, 0, 0, i)).toISOString();
    let message: string;
    switch (i % 5) {
      case 0:
        message = `\x1b[32mGET\x1b[0m /api/items/${i} \x1b[38;5;244m200\x1b[0m in ${i % 97} ms`;
        break;
      case 1:
        message = JSON.stringify({ name: "worker", msg: `processed batch ${i}`, pid: 4242, hostname: "box" });
        break;
      case 2:
        message = `request ${i} accepted from 127.0.0.1:${40000 + (i % 20000)} with a body of ${i * 7} bytes`;
        break;
      case 3:
        message = `\x1b[1;33mwarning\x1b[0m cache miss for key user:${i}`;
        break;
      default:
        message = `error: connection reset while reading frame ${i}`;
    }
    entries.push({ timestamp, level: i % 5 === 4 ? "error" : "info", message, source: i % 5 === 4 ? "stderr" : "stdout" });
  }
  return entries;
}

// The last drawing's parts: the components' work and the browser's style and layout after it.
let parts = { react: 0, layout: 0 };

function timed(draw: () => void): number {
  const start = performance.now();
  flushSync(draw);
  const drawn = performance.now();
  void document.body.offsetHeight;
  const end = performance.now();
  parts = { react: drawn - start, layout: end - drawn };
  return end - start;
}

const nativeValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;

const viewers = {
  clear() {
    flushSync(() => root.render(null));
  },
  showLogs(count: number): number {
    const logs = sampleLogs(count);
    return timed(() => root.render(<LogViewer serviceName="api" logs={logs} lineCount={1000} />));
  },
  search(text: string): number {
    const box = document.querySelector<HTMLInputElement>("input[placeholder='Search logs...']");
    if (!box || !nativeValue) throw new Error("no search box");
    const start = performance.now();
    nativeValue.call(box, text);
    box.dispatchEvent(new Event("input", { bubbles: true }));
    void document.body.offsetHeight;
    return performance.now() - start;
  },
  parts() {
    return parts;
  },
  rows(): number {
    return document.querySelectorAll("[data-slot=log-row]").length;
  },
  showJson(data: unknown, searchTerm = ""): number {
    return timed(() =>
      root.render(
        <div className="p-4">
          <JsonViewer data={data} searchTerm={searchTerm} />
        </div>,
      ),
    );
  },
};

(window as unknown as { viewers: typeof viewers }).viewers = viewers;
