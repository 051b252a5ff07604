import { expect, it } from "vitest";
import { matchLines } from "./line-match";

// The length of the longest common subsequence, by the plain table.
function commonLength(a: readonly string[], b: readonly string[]): number {
  const row = new Array<number>(b.length + 1).fill(0);
  for (const x of a) {
    let diagonal = 0;
    for (let j = 1; j <= b.length; j++) {
      const above = row[j] as number;
      row[j] = x === b[j - 1] ? diagonal + 1 : Math.max(above, row[j - 1] as number);
      diagonal = above;
    }
  }
  return row[b.length] as number;
}

// A small pseudo-random generator, so that a failure can be run again.
function lines(seed: number, length: number, alphabet: number): string[] {
  let state = seed;
  const next = () => (state = (state * 1_103_515_245 + 12_345) % 2 ** 31);
  return Array.from({ length }, () => String.fromCharCode(97 + (next() % alphabet)));
}

it("keeps as many lines as the longest common subsequence has, in order and equal", () => {
  for (let seed = 1; seed <= 300; seed++) {
    const before = lines(seed, seed % 13, 2 + (seed % 4));
    const after = lines(seed * 7 + 1, (seed * 3) % 11, 2 + (seed % 4));
    const kept = matchLines(before, after, 100);
    expect(kept).not.toBeNull();
    const pairs = [...(kept as Int32Array)].flatMap((to, from) => (to >= 0 ? [[from, to] as const] : []));
    expect(pairs.length, `${before.join("")} -> ${after.join("")}`).toBe(commonLength(before, after));
    for (const [from, to] of pairs) expect(after[to]).toBe(before[from]);
    expect(pairs.every(([, to], i) => i === 0 || to > (pairs[i - 1] as readonly [number, number])[1])).toBe(true);
  }
});

it("follows a log's tail that moved on, and gives up beyond its bound", () => {
  const tail = (from: number) => Array.from({ length: 100 }, (_, i) => `line ${from + i}`);
  const kept = matchLines(tail(1), tail(4), 10) as Int32Array;
  expect([...kept.slice(0, 4)]).toEqual([-1, -1, -1, 0]);
  expect(kept[99]).toBe(96);
  expect(matchLines(tail(1), tail(50), 10)).toBeNull();
  expect([...(matchLines([], [], 0) as Int32Array)]).toEqual([]);
});
