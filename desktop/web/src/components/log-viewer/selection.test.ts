import { expect, it } from "vitest";
import { clickSelection, selectedLines } from "./selection";

const plain = { toggle: false, range: false };
const toggle = { toggle: true, range: false };
const range = { toggle: false, range: true };

it.each<[string, number[], number, typeof plain, number[]]>([
  ["a plain click selects only the clicked row", [1, 4], 2, plain, [2]],
  ["Ctrl or Cmd adds a row", [1], 4, toggle, [1, 4]],
  ["Ctrl or Cmd removes a selected row", [1, 4], 4, toggle, [1]],
  ["Shift adds up to the highest selected row, below it", [2, 6], 0, range, [0, 1, 2, 3, 4, 5, 6]],
  ["Shift adds from the highest selected row, above it", [1, 3], 5, range, [1, 3, 4, 5]],
  ["Shift with no selection is a plain click", [], 3, range, [3]],
  ["Ctrl wins over Shift", [2], 5, { toggle: true, range: true }, [2, 5]],
])("%s", (_, before, position, modifiers, after) => {
  const selected = new Set(before);
  expect([...clickSelection(selected, position, modifiers)].sort((a, b) => a - b)).toEqual(after);
  expect([...selected]).toEqual(before);
});

it("yields the selected lines in ascending order and skips positions past the end", () => {
  expect(selectedLines(new Set([4, 0, 2]), ["a", "b", "c"])).toEqual(["a", "c"]);
  expect(selectedLines(new Set([9]), ["a"])).toEqual([]);
});
