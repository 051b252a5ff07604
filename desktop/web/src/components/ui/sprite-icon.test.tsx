// @vitest-environment happy-dom
import { cleanup, render, waitFor } from "@testing-library/react";
import { Clock, Heart } from "lucide-react";
import { afterEach, expect, it } from "vitest";
import { spriteIcon } from "./sprite-icon";

const heartIcon = spriteIcon("Heart", Heart);
const clockIcon = spriteIcon("Clock", Clock);

afterEach(cleanup);

const symbolsOf = (name: string) => document.querySelectorAll(`symbol#sprite-icon-${name}`);

it("draws each icon as a use of one symbol that holds the icon's own drawing", async () => {
  const { container } = render(
    <p>
      {heartIcon("size-3.5")}
      {heartIcon()}
      {clockIcon()}
    </p>,
  );
  const icons = [...container.querySelectorAll("svg")];
  expect(icons.map((icon) => icon.getAttribute("class"))).toEqual(["lucide lucide-heart size-3.5", "lucide lucide-heart", "lucide lucide-clock"]);
  for (const icon of icons) {
    expect(icon.getAttribute("aria-hidden")).toBe("true");
    expect(icon.children).toHaveLength(1);
  }
  expect(icons.map((icon) => icon.querySelector("use")?.getAttribute("href"))).toEqual(["#sprite-icon-heart", "#sprite-icon-heart", "#sprite-icon-clock"]);

  await waitFor(() => expect(symbolsOf("clock")).toHaveLength(1));
  expect(symbolsOf("heart")).toHaveLength(1);
  // The symbol holds what the icon component draws: its svg with its paths and strokes.
  const { container: alone } = render(<Heart />);
  const drawn = symbolsOf("heart")[0]?.querySelector("svg");
  expect(drawn?.innerHTML).toBe(alone.querySelector("svg")?.innerHTML);
  expect(drawn?.getAttribute("stroke")).toBe("currentColor");
  expect(symbolsOf("heart")[0]?.parentElement?.getAttribute("aria-hidden")).toBe("true");
});

it("draws the symbols again when the document lost them", async () => {
  render(heartIcon());
  await waitFor(() => expect(symbolsOf("heart")).toHaveLength(1));
  cleanup();
  document.body.replaceChildren();
  render(heartIcon());
  await waitFor(() => expect(symbolsOf("heart")).toHaveLength(1));
});
