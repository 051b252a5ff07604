// Log entries as the logs viewer shows them: the level normalised, a structured (JSON object)
// message summarised, and the raw line used for copying and downloading.
//
// `formatLogEntry`: the level is lower-cased, "warning" becomes "warn" and a word outside error,
// warn, info, debug and trace becomes "unknown". A message that is a JSON object is shown as
// "[name] msg (pid: 1, host: h)" from whichever of `name`, `msg` (else `message`), `pid` and
// `hostname` it carries; any other message, or an object with none of them, is shown unchanged.
// `raw` is "[{timestamp}] [{LEVEL}] {message}" with the level as received, in capitals.
import { nonEmptyText } from "../../lib/text";

export type LogLevel = "error" | "warn" | "info" | "debug" | "trace" | "unknown";

export const filterLevels = ["error", "warn", "info", "debug", "trace"] as const;
export type LevelFilter = "all" | (typeof filterLevels)[number];

export interface ReceivedLogEntry {
  timestamp: string;
  level: string;
  message: string;
}

export interface FormattedLogEntry {
  timestamp: string;
  level: LogLevel;
  message: string;
  raw: string;
}

function normaliseLevel(level: string): LogLevel {
  const lower = level.toLowerCase();
  if (lower === "warning") return "warn";
  return (filterLevels as readonly string[]).includes(lower) ? (lower as LogLevel) : "unknown";
}

function summarise(message: string): string {
  // Only an object can be summarised; most lines are not one, and need no parse to tell.
  if (!message.trimStart().startsWith("{")) return message;
  let parsed: unknown;
  try {
    parsed = JSON.parse(message);
  } catch {
    return message;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return message;
  const record = parsed as Record<string, unknown>;
  const parts: string[] = [];
  const name = nonEmptyText(record.name);
  if (name) parts.push(`[${name}]`);
  const text = nonEmptyText(record.msg) ?? nonEmptyText(record.message);
  if (text) parts.push(text);
  const origin: string[] = [];
  const pid = record.pid;
  if (pid !== undefined && pid !== null && pid !== 0 && pid !== "" && pid !== false) origin.push(`pid: ${String(pid)}`);
  const hostname = nonEmptyText(record.hostname);
  if (hostname) origin.push(`host: ${hostname}`);
  if (origin.length > 0) parts.push(`(${origin.join(", ")})`);
  return parts.length > 0 ? parts.join(" ") : message;
}

export function formatLogEntry(entry: ReceivedLogEntry): FormattedLogEntry {
  const level = String(entry.level ?? "");
  const message = summarise(String(entry.message ?? ""));
  return {
    timestamp: entry.timestamp,
    level: normaliseLevel(level),
    message,
    raw: `[${entry.timestamp}] [${level.toUpperCase()}] ${message}`,
  };
}

// The entries shown under a search text (matched in the shown message, without regard to case)
// and a level filter, in their received order.
export function filterLogEntries(entries: readonly FormattedLogEntry[], search: string, level: LevelFilter): FormattedLogEntry[] {
  const term = search.toLowerCase();
  return entries.filter(
    (entry) => (level === "all" || entry.level === level) && (term === "" || entry.message.toLowerCase().includes(term)),
  );
}

// How many entries carry each of the levels the filter offers.
export function countLevels(entries: readonly FormattedLogEntry[]): Record<(typeof filterLevels)[number], number> {
  const counts = { error: 0, warn: 0, info: 0, debug: 0, trace: 0 };
  for (const entry of entries) if (entry.level !== "unknown") counts[entry.level]++;
  return counts;
}
