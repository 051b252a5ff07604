import { describe, expect, it } from "vitest";
import { countdownTo, formatUptime } from "./durations";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const at = (seconds: number) => new Date(NOW + seconds * 1000).toISOString();

describe("formatUptime", () => {
  it.each<[string, string | null, string]>([
    ["no start time", null, "N/A"],
    ["a start time that does not parse", "soon", "N/A"],
    ["a start in the future", at(5), "N/A"],
    ["0.4 seconds", new Date(NOW - 400).toISOString(), "0s"],
    ["90 seconds", at(-90), "1m 30s"],
    ["1 day and 5 minutes", at(-(86_400 + 300)), "1d 5m"],
    ["1 day, 2 hours, 3 minutes, 4 seconds", at(-(86_400 + 7_200 + 184)), "1d 2h 3m 4s"],
  ])("%s gives %s", (_case, startedAt, text) => {
    expect(formatUptime(startedAt, NOW)).toBe(text);
  });
});

describe("countdownTo", () => {
  it.each<[string, string | null, { seconds: number; display: string; isOverdue: boolean }]>([
    ["no target", null, { seconds: 0, display: "N/A", isOverdue: false }],
    ["now", at(0), { seconds: 0, display: "0s", isOverdue: false }],
    ["45 s ahead", at(45), { seconds: 45, display: "45s", isOverdue: false }],
    ["4 min ahead", at(240), { seconds: 240, display: "4m", isOverdue: false }],
    ["a day and a second ahead", at(86_401), { seconds: 86_401, display: "1d 1s", isOverdue: false }],
    ["59 s past", at(-59), { seconds: 0, display: "59s overdue", isOverdue: true }],
    ["10 min past", at(-600), { seconds: 0, display: "10m overdue", isOverdue: true }],
    ["3 h past", at(-3 * 3_600 - 5), { seconds: 0, display: "3h overdue", isOverdue: true }],
  ])("%s", (_case, target, value) => {
    expect(countdownTo(target, NOW)).toEqual(value);
  });
});
