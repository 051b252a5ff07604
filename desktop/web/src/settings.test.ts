// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_FIELD_ENCRYPTION_KEY, DEFAULT_MANIFEST_URL, defaultManifestUrl, fieldEncryptionKey } from "./settings";

afterEach(() => {
  document.head.replaceChildren();
  vi.restoreAllMocks();
});

function pageWith(name: string, content: string | null) {
  if (content === null) return;
  const meta = document.createElement("meta");
  meta.name = name;
  meta.content = content;
  document.head.append(meta);
}

describe("the default manifest address", () => {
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
    pageWith("corvane:default-manifest-url", content);
    expect(defaultManifestUrl()).toBe(url);
  });

  it("defaults to the maker's download host", () => {
    expect(new URL(DEFAULT_MANIFEST_URL).protocol).toBe("https:");
    expect(new URL(DEFAULT_MANIFEST_URL).pathname).toBe("/corvane/manifests/corvane.json");
  });
});

describe("the field-encryption key", () => {
  const own = `1::1::${"AB".repeat(32)}::${"0F".repeat(16)}`;

  it.each([
    ["no setting", null, DEFAULT_FIELD_ENCRYPTION_KEY],
    ["an empty setting", "", DEFAULT_FIELD_ENCRYPTION_KEY],
    ["a key of the form", own, own],
    ["a key with blanks around it", ` ${own} `, own],
    ["small hexadecimal letters", own.toLowerCase(), DEFAULT_FIELD_ENCRYPTION_KEY],
    ["a digit too few", own.slice(0, -1), DEFAULT_FIELD_ENCRYPTION_KEY],
    ["another prefix", own.replace("1::1::", "2::1::"), DEFAULT_FIELD_ENCRYPTION_KEY],
    ["no hexadecimal digits", `1::1::${"G".repeat(64)}::${"0".repeat(32)}`, DEFAULT_FIELD_ENCRYPTION_KEY],
  ])("a page with %s takes the right key", (_case, content, key) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    pageWith("corvane:field-encryption-key", content);
    expect(fieldEncryptionKey()).toBe(key);
    // A refused value is a secret too: the warning never carries it.
    for (const call of warn.mock.calls) expect(call.join(" ")).not.toContain(content?.trim() || "\u0000");
  });

  it("has a default of the key's form, 104 characters long", () => {
    expect(DEFAULT_FIELD_ENCRYPTION_KEY).toMatch(/^1::1::[0-9A-F]{64}::[0-9A-F]{32}$/);
    expect(DEFAULT_FIELD_ENCRYPTION_KEY).toHaveLength(104);
  });
});
