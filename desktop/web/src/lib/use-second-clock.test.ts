// @vitest-environment happy-dom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useSecondClock } from "./use-second-clock";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("runs one timer for all its followers, ticks them together every second, and stops with the last", () => {
  const draws = [0, 0, 0];
  const hooks = draws.map((_, i) =>
    renderHook(({ on }) => {
      draws[i] = (draws[i] ?? 0) + 1;
      return useSecondClock(on);
    }, { initialProps: { on: i < 2 } }),
  );
  expect(vi.getTimerCount()).toBe(1);
  const before = hooks.map((hook) => hook.result.current);

  for (let second = 0; second < 3; second++) act(() => vi.advanceTimersByTime(1000));
  expect(hooks.map((hook) => hook.result.current - (before[0] as number))).toEqual([3, 3, 0]);
  expect(draws).toEqual([4, 4, 1]);

  // One that stops following is not drawn again; one that starts is, from its first tick.
  hooks[0]?.rerender({ on: false });
  hooks[2]?.rerender({ on: true });
  const drawn = [...draws];
  act(() => vi.advanceTimersByTime(1000));
  expect(draws.map((n, i) => n - (drawn[i] as number))).toEqual([0, 1, 1]);

  hooks[1]?.unmount();
  expect(vi.getTimerCount()).toBe(1);
  hooks[2]?.rerender({ on: false });
  expect(vi.getTimerCount()).toBe(0);
});
