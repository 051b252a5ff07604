import { expect, it } from "vitest";
import { countLevels, filterLogEntries, formatLogEntry, type LogLevel } from "./format-log-entry";

const at = "2026-01-01T10:00:00Z";

it.each<[string, string, LogLevel, string]>([
  ["info", "plain line", "info", "plain line"],
  ["ERROR", "boom", "error", "boom"],
  ["Warning", "careful", "warn", "careful"],
  ["WARN", "careful", "warn", "careful"],
  ["debug", "d", "debug", "d"],
  ["Trace", "t", "trace", "t"],
  ["fatal", "gone", "unknown", "gone"],
  ["", "no level", "unknown", "no level"],
  ["info", '{"name":"api","msg":"listening","pid":42,"hostname":"box"}', "info", "[api] listening (pid: 42, host: box)"],
  ["info", '{"msg":"ready"}', "info", "ready"],
  ["info", '{"message":"from message","msg":""}', "info", "from message"],
  ["info", '{"msg":"first","message":"second"}', "info", "first"],
  ["info", '{"pid":7}', "info", "(pid: 7)"],
  ["info", '{"hostname":"box","pid":0}', "info", "(host: box)"],
  ["info", '{"name":"","msg":"x","hostname":""}', "info", "x"],
  ["info", '{"level":30}', "info", '{"level":30}'],
  ["info", "42", "info", "42"],
  ["info", '["msg","x"]', "info", '["msg","x"]'],
  ["info", "null", "info", "null"],
  ["info", "{not json", "info", "{not json"],
  ["info", '{"msg":"<img src=x onerror=alert(1)>"}', "info", "<img src=x onerror=alert(1)>"],
])("level %j with message %j shows %s: %j", (level, message, shownLevel, shown) => {
  const entry = formatLogEntry({ timestamp: at, level, message });
  expect(entry).toStrictEqual({ timestamp: at, level: shownLevel, message: shown, raw: `[${at}] [${level.toUpperCase()}] ${shown}` });
});

it("keeps the received level word, in capitals, in the raw line", () => {
  expect(formatLogEntry({ timestamp: at, level: "warning", message: "m" }).raw).toBe(`[${at}] [WARNING] m`);
});

it("filters by level and by the shown message without regard to case, keeping the order, and counts all levels", () => {
  const entries = [
    ["info", "Server started"],
    ["error", "connection refused"],
    ["warning", "slow SERVER"],
    ["fatal", "server died"],
    ["info", '{"msg":"server ready","hostname":"h"}'],
  ].map(([level, message]) => formatLogEntry({ timestamp: at, level: level as string, message: message as string }));
  const messages = (list: { message: string }[]) => list.map((e) => e.message);

  expect(messages(filterLogEntries(entries, "", "all"))).toEqual(messages(entries));
  expect(messages(filterLogEntries(entries, "server", "all"))).toEqual([
    "Server started", "slow SERVER", "server died", "server ready (host: h)",
  ]);
  expect(messages(filterLogEntries(entries, "SERVER", "info"))).toEqual(["Server started", "server ready (host: h)"]);
  expect(messages(filterLogEntries(entries, "", "warn"))).toEqual(["slow SERVER"]);
  expect(filterLogEntries(entries, "host: h", "all")).toHaveLength(1);
  expect(filterLogEntries(entries, "nothing", "all")).toEqual([]);
  expect(countLevels(entries)).toEqual({ error: 1, warn: 1, info: 2, debug: 0, trace: 0 });
});
