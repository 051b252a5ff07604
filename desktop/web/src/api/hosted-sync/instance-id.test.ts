import { afterEach, expect, it, vi } from "vitest";
import { generateInstanceId } from "./instance-id";

afterEach(() => {
  vi.restoreAllMocks();
});

it("is 21 URL-safe characters and new every time", () => {
  const ids = new Set(Array.from({ length: 50 }, () => generateInstanceId()));
  expect(ids.size).toBe(50);
  for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
});

it("takes each character from the lowest six bits of one secure random byte", () => {
  const bytes = [0, 25, 26, 51, 52, 61, 62, 63, 64, 127, 128, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9];
  vi.spyOn(crypto, "getRandomValues").mockImplementation((array) => {
    (array as Uint8Array).set(bytes);
    return array;
  });
  expect(generateInstanceId()).toBe("AZaz09_-A-A-BCDEFGHIJ");
});
