import { expect, it } from "vitest";
import { narrowJson } from "./narrow-json";

const service = {
  name: "api",
  port: 8080,
  status: {
    state: "Running",
    health: { status: "Healthy", last_check: "2026-01-01T00:00:00Z" },
    restart: { count: 0 },
  },
  health_check: { path: "/healthz" },
  env: { MODE: "prod" },
};

// A list narrowed to the elements at the given positions, the others left as holes.
function sparse(length: number, kept: Record<number, unknown>): unknown[] {
  const list: unknown[] = [];
  list.length = length;
  for (const [position, value] of Object.entries(kept)) list[Number(position)] = value;
  return list;
}

it.each<[string, unknown, string, unknown]>([
  ["an empty term keeps the value itself", service, "", service],
  [
    "keys and contents that mention the term remain, and inside them only what mentions it",
    service,
    "health",
    {
      status: { health: { status: "Healthy" } },
      health_check: { path: "/healthz" },
    },
  ],
  ["the term matches keys and values without regard to case", { Mode: 1, other: "PROD", x: 2 }, "mOd", { Mode: 1 }],
  ["values are matched as compact JSON text", { a: { b: "x y" }, c: "x  y" }, '"x y"', { a: { b: "x y" } }],
  ["a scalar is never narrowed", "plain", "zzz", "plain"],
  ["nothing kept yields no value", { a: 1, b: [2] }, "zzz", undefined],
  ["a list keeps a matching element at its old position", ["red", "green", "blue"], "blue", sparse(3, { 2: "blue" })],
  ["a list element whose position's digits contain the term survives", ["a", "b", "c"], "1", sparse(2, { 1: "b" })],
  [
    "an entry kept for its key keeps a container value only as far as it mentions the term",
    { tags: { a: "x" }, other: 1 },
    "tag",
    { tags: undefined },
  ],
])("%s", (_, value, term, narrowed) => {
  expect(narrowJson(value, term)).toStrictEqual(narrowed);
});

it("leaves the value it narrows untouched", () => {
  const before = JSON.stringify(service);
  narrowJson(service, "health");
  expect(JSON.stringify(service)).toBe(before);
});
