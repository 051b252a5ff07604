// Durations as the front end writes them: "{d}d {h}h {m}m {s}s" with the zero parts left out, the
// seconds part kept when nothing came before it ("0s").
export function formatDuration(totalSeconds: number): string {
  const days = Math.floor(totalSeconds / 86_400);
  const hours = Math.floor((totalSeconds % 86_400) / 3_600);
  const minutes = Math.floor((totalSeconds % 3_600) / 60);
  const seconds = totalSeconds % 60;
  const parts: string[] = [];
  if (days > 0) parts.push(`${days}d`);
  if (hours > 0) parts.push(`${hours}h`);
  if (minutes > 0) parts.push(`${minutes}m`);
  if (seconds > 0 || parts.length === 0) parts.push(`${seconds}s`);
  return parts.join(" ");
}

// The time since `startedAt` (an RFC 3339 text); "N/A" without a start time, for one that does not
// parse, or for one in the future.
export function formatUptime(startedAt: string | null | undefined, now = Date.now()): string {
  if (!startedAt) return "N/A";
  const elapsed = now - new Date(startedAt).getTime();
  if (!Number.isFinite(elapsed) || elapsed < 0) return "N/A";
  return formatDuration(Math.floor(elapsed / 1000));
}

export interface Countdown {
  seconds: number;
  display: string;
  isOverdue: boolean;
}

// The countdown to `target` (an RFC 3339 text): the time left, or how long ago it passed.
export function countdownTo(target: string | null | undefined, now = Date.now()): Countdown {
  const at = target ? new Date(target).getTime() : Number.NaN;
  if (!Number.isFinite(at)) return { seconds: 0, display: "N/A", isOverdue: false };
  if (at < now) {
    const ago = Math.floor((now - at) / 1000);
    const display = ago < 60 ? `${ago}s overdue` : ago < 3_600 ? `${Math.floor(ago / 60)}m overdue` : `${Math.floor(ago / 3_600)}h overdue`;
    return { seconds: 0, display, isOverdue: true };
  }
  const left = Math.floor((at - now) / 1000);
  return { seconds: left, display: formatDuration(left), isOverdue: false };
}
