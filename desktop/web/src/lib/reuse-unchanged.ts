// Keeps the earlier object of every entry whose content is unchanged, so components that compare
// their props by identity draw again only the entries that changed. `sameEntries` tells whether
// such a result is the earlier list entry for entry. Content is compared as JSON gives it: the
// same values under the same keys in the same order (the order a JSON view shows), walked without
// writing either side out as text, and a changed entry is told at its first difference.

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    if (a.length !== other.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], other[i])) return false;
    return true;
  }
  const keys = Object.keys(a);
  const otherKeys = Object.keys(b);
  if (keys.length !== otherKeys.length) return false;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i] as string;
    if (key !== otherKeys[i] || !sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  return true;
}

export function reuseUnchanged<T>(previous: readonly T[], next: readonly T[], key: (item: T) => string): T[] {
  const earlier = new Map<string, T>();
  for (const item of previous) earlier.set(key(item), item);
  return next.map((item) => {
    const old = earlier.get(key(item));
    return old !== undefined && sameJson(old, item) ? old : item;
  });
}

export function sameEntries<T>(previous: readonly T[], next: readonly T[]): boolean {
  return previous.length === next.length && next.every((item, index) => item === previous[index]);
}
