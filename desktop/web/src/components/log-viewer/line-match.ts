// Which lines of one list are still there in a later one: the lines a shortest edit (lines taken
// out and put in, Myers' difference) keeps. Two reads of a service's log mostly differ by a few
// lines gone from the start of its output and a few come at the end, so the edit is short and
// found in time of about the lists' length plus the square of the edit's.
//
// `matchLines(before, after, maxEdits)` answers, for each position of `before`, its position in
// `after`, or -1 for a line that is gone; null when no edit of at most `maxEdits` lines turns one
// list into the other.
export function matchLines(before: readonly string[], after: readonly string[], maxEdits: number): Int32Array | null {
  const n = before.length;
  const m = after.length;
  const most = Math.min(maxEdits, n + m);
  // furthest[k + most + 1]: how far into `before` the best path of the current length reaches on
  // the diagonal k (position in `before` minus position in `after`).
  const offset = most + 1;
  const furthest = new Int32Array(2 * most + 3);
  // The reaches before each length's step, for the way back.
  const trace: Int32Array[] = [];
  for (let edits = 0; edits <= most; edits++) {
    trace.push(furthest.slice());
    for (let k = -edits; k <= edits; k += 2) {
      const down = k === -edits || (k !== edits && (furthest[offset + k - 1] as number) < (furthest[offset + k + 1] as number));
      let x = down ? (furthest[offset + k + 1] as number) : (furthest[offset + k - 1] as number) + 1;
      let y = x - k;
      while (x < n && y < m && before[x] === after[y]) {
        x++;
        y++;
      }
      furthest[offset + k] = x;
      if (x >= n && y >= m) return walkBack(trace, offset, n, m);
    }
  }
  return null;
}

// Follows the shortest edit back from the ends of both lists, noting the lines it kept.
function walkBack(trace: readonly Int32Array[], offset: number, n: number, m: number): Int32Array {
  const kept = new Int32Array(n).fill(-1);
  let x = n;
  let y = m;
  for (let edits = trace.length - 1; edits > 0; edits--) {
    const reach = trace[edits] as Int32Array;
    const k = x - y;
    const down = k === -edits || (k !== edits && (reach[offset + k - 1] as number) < (reach[offset + k + 1] as number));
    const fromK = down ? k + 1 : k - 1;
    const fromX = reach[offset + fromK] as number;
    const fromY = fromX - fromK;
    while (x > fromX && y > fromY) kept[--x] = --y;
    x = fromX;
    y = fromY;
  }
  while (x > 0 && y > 0) kept[--x] = --y;
  return kept;
}
