// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { JsonViewer } from "./JsonViewer";

afterEach(cleanup);

function shownText(container: HTMLElement): string {
  return container.querySelector("[data-slot=json-viewer]")?.textContent ?? "";
}

it("draws every kind of value with its key, brackets and commas, and no comma after the root", () => {
  const { container } = render(
    <JsonViewer data={{ list: [], none: null, text: "a b", count: 12.5, ok: false, obj: {}, nested: [1, "x"] }} />,
  );
  expect(shownText(container)).toBe(
    '{"list": [],"none": null,"text": "a b","count": 12.5,"ok": false,"obj": {},"nested": [1,"x"]}',
  );
});

it("colours keys, texts, numbers, truth values and null by kind", () => {
  render(<JsonViewer data={{ k: "v", n: 3, b: true, z: null }} />);
  expect(screen.getByText('"k"').className).toContain("text-blue-600");
  expect(screen.getByText('"v"').className).toContain("text-green-600");
  expect(screen.getByText("3").className).toContain("text-blue-600");
  expect(screen.getByText("true").className).toContain("text-purple-600");
  expect(screen.getByText("null").className).toContain("text-gray-500");
});

it("starts the nodes below maxDepth expanded and the deeper ones collapsed with their count", () => {
  const deep = { a: { b: { c: { d: { e: 1 }, f: 2 } } } };
  const { container } = render(<JsonViewer data={deep} />);
  const toggles = screen.getAllByRole("button");
  expect(toggles.map((button) => button.getAttribute("aria-expanded"))).toEqual(["true", "true", "true", "false"]);
  expect(shownText(container)).toBe('{"a": {"b": {"c": {2 keys}}}}');

  fireEvent.click(toggles[3] as HTMLElement);
  expect(shownText(container)).toBe('{"a": {"b": {"c": {"d": {1 keys},"f": 2}}}}');
  fireEvent.click(screen.getAllByRole("button")[0] as HTMLElement);
  expect(shownText(container)).toBe("{1 keys}");
});

it.each([
  [{ defaultExpanded: false }, "{1 keys}"],
  [{ maxDepth: 1 }, '{"a": [2 items]}'],
])("with %j the tree starts as %s", (props, text) => {
  const { container } = render(<JsonViewer data={{ a: [1, 2] }} {...props} />);
  expect(shownText(container)).toBe(text);
});

it("narrows by the search term, counts a narrowed list up to its last survivor, and shows {} for no match", () => {
  const data = { services: ["web", "db", "cache"], port: 1 };
  const { container, rerender } = render(<JsonViewer data={data} searchTerm="DB" maxDepth={1} />);
  expect(shownText(container)).toBe('{"services": [2 items]}');
  rerender(<JsonViewer key="fresh" data={data} searchTerm="DB" />);
  expect(shownText(container)).toBe('{"services": ["db"]}');
  rerender(<JsonViewer data={data} searchTerm="nothing" />);
  expect(shownText(container)).toBe("{}");
  rerender(<JsonViewer data={{ tags: { a: 1 } }} searchTerm="tags" />);
  expect(shownText(container)).toBe('{"tags": undefined}');
});

it("shows markup in keys and values as text, never as elements", () => {
  const hostile = '<img src=x onerror="window.__hit=1">';
  const { container } = render(<JsonViewer data={{ [hostile]: hostile, list: [hostile] }} />);
  expect(container.querySelector("img")).toBeNull();
  expect(screen.getByText(`"${hostile}"`, { selector: ".text-blue-600" })).toBeTruthy();
  expect(screen.getAllByText(`"${hostile}"`, { selector: ".text-green-600" })).toHaveLength(2);
});
