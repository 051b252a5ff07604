import { afterEach, describe, expect, it, vi } from "vitest";
import { loopbackApiOrigin, pageApiUrl } from "./api-url";
import { DEFAULT_API_URL } from "./control-api-client";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("loopbackApiOrigin", () => {
  it.each([
    ["http://127.0.0.1:7333", "http://127.0.0.1:7333"],
    ["http://127.0.0.1:7333/", "http://127.0.0.1:7333"],
    ["http://localhost:7340", "http://localhost:7340"],
    ["http://[::1]:7340", "http://[::1]:7340"],
    ["https://127.0.0.1:7333", null],
    ["http://evil.example:7333", null],
    ["http://127.0.0.1.evil.example:7333", null],
    ["http://user:pw@127.0.0.1:7333", null],
    ["http://127.0.0.1:7333/api", null],
    ["http://127.0.0.1:7333/?x=1", null],
    ["127.0.0.1:7333", null],
    ["javascript:alert(1)", null],
    [`http://localhost:7333/${"a".repeat(200)}`, null],
  ])("%s gives %s", (text, origin) => {
    expect(loopbackApiOrigin(text)).toBe(origin);
  });
});

describe("the page's own address", () => {
  it("takes a loopback API address given as ?api=", () => {
    expect(pageApiUrl("http://127.0.0.1:4000/?api=http://127.0.0.1:7333")).toBe("http://127.0.0.1:7333");
    expect(pageApiUrl("http://127.0.0.1:4000/settings")).toBe(DEFAULT_API_URL);
  });

  it("ignores another host with a warning", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(pageApiUrl("http://127.0.0.1:4000/?api=http://evil.example")).toBe(DEFAULT_API_URL);
    expect(warn).toHaveBeenCalledOnce();
  });
});
