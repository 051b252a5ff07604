// Keeps the earlier object of every entry whose content is unchanged, so components that compare
// their props by identity draw again only the entries that changed.
export function reuseUnchanged<T>(previous: readonly T[], next: readonly T[], key: (item: T) => string): T[] {
  const earlier = new Map<string, { item: T; text: string }>();
  for (const item of previous) earlier.set(key(item), { item, text: JSON.stringify(item) });
  return next.map((item) => {
    const old = earlier.get(key(item));
    return old !== undefined && old.text === JSON.stringify(item) ? old.item : item;
  });
}
