// The sync card's two formats of the sync service's own figures.

// A connection time in milliseconds as its two largest parts: "{d}d {h}h", "{h}h {m}m", "{m}m {s}s"
// or "{s}s", the second part shown even when it is zero; "N/A" when missing, 0 or not a number.
export function formatSyncUptime(milliseconds: unknown): string {
  if (typeof milliseconds !== "number" || !Number.isFinite(milliseconds) || milliseconds === 0) return "N/A";
  const s = Math.trunc(milliseconds / 1000);
  const m = Math.trunc(s / 60);
  const h = Math.trunc(m / 60);
  const d = Math.trunc(h / 24);
  if (d > 0) return `${d}d ${h % 24}h`;
  if (h > 0) return `${h}h ${m % 60}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

// How long ago `time` (an RFC 3339 text or milliseconds since 1970) was: "Just now" under a minute
// (a time in the future included), then "{n}m ago", "{n}h ago" or "{n}d ago" in whole units;
// "Never" when missing (absent or null), "Invalid" for a time that cannot be read.
export function formatTimeAgo(time: unknown, now = Date.now()): string {
  if (time === undefined || time === null) return "Never";
  const at = typeof time === "number" ? time : typeof time === "string" ? Date.parse(time) : Number.NaN;
  if (!Number.isFinite(at)) return "Invalid";
  const ago = Math.floor((now - at) / 1000);
  if (ago < 60) return "Just now";
  if (ago < 3_600) return `${Math.floor(ago / 60)}m ago`;
  if (ago < 86_400) return `${Math.floor(ago / 3_600)}h ago`;
  return `${Math.floor(ago / 86_400)}d ago`;
}
