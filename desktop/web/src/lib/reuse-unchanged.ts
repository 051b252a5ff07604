// Keeps the earlier object of every entry whose content is unchanged, so components that compare
// their props by identity draw again only the entries that changed. `sameEntries` tells whether
// such a result is the earlier list entry for entry. An entry's JSON text is written once for the
// object (entries are never changed in place): a poll writes the texts of its new entries only.
const texts = new WeakMap<object, string>();

function textOf(item: unknown): string {
  if (typeof item !== "object" || item === null) return JSON.stringify(item);
  let text = texts.get(item);
  if (text === undefined) {
    text = JSON.stringify(item);
    texts.set(item, text);
  }
  return text;
}

export function reuseUnchanged<T>(previous: readonly T[], next: readonly T[], key: (item: T) => string): T[] {
  const earlier = new Map<string, T>();
  for (const item of previous) earlier.set(key(item), item);
  return next.map((item) => {
    const old = earlier.get(key(item));
    return old !== undefined && textOf(old) === textOf(item) ? old : item;
  });
}

export function sameEntries<T>(previous: readonly T[], next: readonly T[]): boolean {
  return previous.length === next.length && next.every((item, index) => item === previous[index]);
}
