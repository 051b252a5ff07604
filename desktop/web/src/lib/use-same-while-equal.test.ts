// @vitest-environment happy-dom
import { renderHook } from "@testing-library/react";
import { expect, it } from "vitest";
import { useSameWhileEqual } from "./use-same-while-equal";

it("keeps the first of equal values and takes a value with a field changed, added or gone", () => {
  const first: object = { healthy: 2, next: "12:00" };
  const { result, rerender } = renderHook(({ value }: { value: object }) => useSameWhileEqual(value), { initialProps: { value: first } as { value: object } });
  rerender({ value: { healthy: 2, next: "12:00" } });
  expect(result.current).toBe(first);
  for (const value of [{ healthy: 3, next: "12:00" }, { healthy: 3, next: "12:00", more: 1 }, { healthy: 3 }]) {
    rerender({ value });
    expect(result.current).toBe(value);
    rerender({ value: { ...value } });
    expect(result.current).toBe(value);
  }
});
