import { describe, expect, it } from "vitest";
import { reuseUnchanged } from "./reuse-unchanged";

interface Item {
  name: string;
  state: string;
}

describe("reuseUnchanged", () => {
  it("keeps the earlier object of an unchanged entry and takes the new one of a changed or new entry", () => {
    const a = { name: "a", state: "Running" };
    const b = { name: "b", state: "Running" };
    const next: Item[] = [{ name: "b", state: "Stopped" }, { name: "a", state: "Running" }, { name: "c", state: "Running" }];
    const result = reuseUnchanged<Item>([a, b], next, (item) => item.name);
    expect(result).toEqual(next);
    expect(result[0]).toBe(next[0]);
    expect(result[1]).toBe(a);
    expect(result[2]).toBe(next[2]);
  });

  // An entry is unchanged exactly when its JSON text is.
  const earlier = { name: "a", port: 80, env: { A: "1", B: "2" }, args: ["x", 1, null], health: null as unknown };
  it.each<[string, unknown]>([
    ["the same content afresh", { name: "a", port: 80, env: { A: "1", B: "2" }, args: ["x", 1, null], health: null }],
    ["a nested value changed", { ...earlier, env: { A: "1", B: "3" } }],
    ["keys in another order", { ...earlier, env: { B: "2", A: "1" } }],
    ["a key added", { ...earlier, extra: false }],
    ["a key gone", { name: "a", port: 80, env: { A: "1", B: "2" }, args: ["x", 1, null] }],
    ["a list longer", { ...earlier, args: ["x", 1, null, 2] }],
    ["a list's item changed", { ...earlier, args: ["x", "1", null] }],
    ["null turned into an object", { ...earlier, health: {} }],
    ["a list turned into an object", { ...earlier, args: { 0: "x", 1: 1, 2: null } }],
    ["a number into its text", { ...earlier, port: "80" }],
  ])("%s", (_case, next) => {
    const [kept] = reuseUnchanged([earlier], [next], (item) => (item as { name: string }).name);
    expect(kept === earlier).toBe(JSON.stringify(next) === JSON.stringify(earlier));
  });
});
