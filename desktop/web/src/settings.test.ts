// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from "vitest";
import { DEFAULT_MANIFEST_URL, defaultManifestUrl } from "./settings";

afterEach(() => {
  document.head.replaceChildren();
  vi.restoreAllMocks();
});

it.each([
  [null, DEFAULT_MANIFEST_URL],
  ["", DEFAULT_MANIFEST_URL],
  ["http://127.0.0.1:8123/corvane/manifests/corvane.json", "http://127.0.0.1:8123/corvane/manifests/corvane.json"],
  ["https://downloads.example.org/m.json", "https://downloads.example.org/m.json"],
  ["file:///etc/passwd", DEFAULT_MANIFEST_URL],
  ["javascript:alert(1)", DEFAULT_MANIFEST_URL],
  ["not a url", DEFAULT_MANIFEST_URL],
])("a page configured with %j takes %s", (content, url) => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  if (content !== null) {
    const meta = document.createElement("meta");
    meta.name = "corvane:default-manifest-url";
    meta.content = content;
    document.head.append(meta);
  }
  expect(defaultManifestUrl()).toBe(url);
});

it("defaults to the maker's download host", () => {
  expect(new URL(DEFAULT_MANIFEST_URL).protocol).toBe("https:");
  expect(new URL(DEFAULT_MANIFEST_URL).pathname).toBe("/corvane/manifests/corvane.json");
});
