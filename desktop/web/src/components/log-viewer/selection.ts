// The logs viewer's row selection: a set of positions in the shown list.
//
// `clickSelection`: a plain click selects only the clicked row; with Ctrl or Cmd (`toggle`) the row
// is added, or removed when it was selected; with Shift (`range`) and a selection, every position
// between the clicked row and the highest selected one (both included) is added; with Shift and no
// selection it is a plain click. The given set is never changed.
import type { FormattedLogEntry } from "./format-log-entry";
import { matchLines } from "./line-match";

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

// A selection made in one shown list, in the next one: the positions of the selected lines that
// are still shown there. `sameEntries` tells that both lists were taken from the same entries (a
// search or a level changed): a line is then the same entry. Otherwise (a refresh) the lines are
// matched by what their rows show, through the shortest edit between the two lists; when that edit
// is longer than `maxEdits` lines, no line is taken for the same and the selection is empty.
export function carrySelection(
  before: readonly FormattedLogEntry[],
  selected: ReadonlySet<number>,
  after: readonly FormattedLogEntry[],
  sameEntries: boolean,
  maxEdits = 500,
): Set<number> {
  const carried = new Set<number>();
  if (selected.size === 0) return carried;
  if (sameEntries) {
    const positions = new Map(after.map((entry, position) => [entry, position]));
    for (const position of selected) {
      const now = positions.get(before[position] as FormattedLogEntry);
      if (now !== undefined) carried.add(now);
    }
    return carried;
  }
  const kept = matchLines(before.map(rowText), after.map(rowText), maxEdits);
  if (kept === null) return carried;
  for (const position of selected) {
    const now = kept[position];
    if (now !== undefined && now >= 0) carried.add(now);
  }
  return carried;
}

// What a row shows of its entry: its level and its message (not the time of the read).
export const rowText = (entry: FormattedLogEntry) => `${entry.level} ${entry.message}`;
