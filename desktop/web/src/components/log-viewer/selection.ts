// The logs viewer's row selection: a set of positions in the shown list.
//
// `clickSelection`: a plain click selects only the clicked row; with Ctrl or Cmd (`toggle`) the row
// is added, or removed when it was selected; with Shift (`range`) and a selection, every position
// between the clicked row and the highest selected one (both included) is added; with Shift and no
// selection it is a plain click. The given set is never changed.
export interface ClickModifiers {
  toggle: boolean;
  range: boolean;
}

export function clickSelection(selected: ReadonlySet<number>, position: number, { toggle, range }: ClickModifiers): Set<number> {
  if (toggle) {
    const next = new Set(selected);
    if (!next.delete(position)) next.add(position);
    return next;
  }
  if (range && selected.size > 0) {
    const highest = Math.max(...selected);
    const next = new Set(selected);
    for (let p = Math.min(position, highest); p <= Math.max(position, highest); p++) next.add(p);
    return next;
  }
  return new Set([position]);
}

// The lines at the selected positions in ascending order; positions past the end are skipped.
export function selectedLines(selected: ReadonlySet<number>, lines: readonly string[]): string[] {
  return [...selected]
    .sort((a, b) => a - b)
    .filter((p) => p < lines.length)
    .map((p) => lines[p] as string);
}
