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
});
