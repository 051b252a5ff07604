// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { Tooltip, TooltipProvider } from "./tooltip";

afterEach(cleanup);

function draw() {
  render(
    <TooltipProvider>
      <Tooltip dark content={<span>Next check: soon</span>}>
        <span tabIndex={0} className="inline-flex">
          Health: healthy
        </span>
      </Tooltip>
    </TooltipProvider>,
  );
}

const child = () => screen.getByText("Health: healthy");
const shown = () => screen.queryByRole("tooltip")?.textContent ?? null;

it("opens after the pointer rests on the child, not at once, and closes on Escape", async () => {
  draw();
  fireEvent.pointerMove(child(), { pointerType: "mouse" });
  expect(shown()).toBeNull();
  await waitFor(() => expect(shown()).toBe("Next check: soon"));
  fireEvent.keyDown(document.body, { key: "Escape" });
  await waitFor(() => expect(shown()).toBeNull());
});

it("opens at once on the focus, is the child's description, and closes on the blur", async () => {
  draw();
  fireEvent.focus(child());
  expect(await screen.findByRole("tooltip")).toBeTruthy();
  expect(shown()).toBe("Next check: soon");
  expect(child().getAttribute("aria-describedby")).toBe(screen.getByRole("tooltip").id);
  fireEvent.blur(child());
  await waitFor(() => expect(shown()).toBeNull());
});

it("stays closed on a touch's move", async () => {
  draw();
  fireEvent.pointerMove(child(), { pointerType: "touch" });
  await new Promise((resolve) => setTimeout(resolve, 400));
  expect(shown()).toBeNull();
});

it("lets a tap through to its button the first time: the button is the same one until its click was handled", async () => {
  const clicked = vi.fn();
  render(
    <TooltipProvider>
      <Tooltip content="Open Settings">
        <button type="button" onClick={clicked}>
          Settings
        </button>
      </Tooltip>
    </TooltipProvider>,
  );
  const tapped = screen.getByRole("button", { name: "Settings" });
  fireEvent.pointerEnter(tapped, { pointerType: "touch" });
  fireEvent.pointerDown(tapped, { pointerType: "touch", button: 0 });
  fireEvent.focus(tapped);
  fireEvent.pointerUp(tapped, { pointerType: "touch", button: 0 });
  expect(screen.getByRole("button", { name: "Settings" })).toBe(tapped);
  fireEvent.click(tapped);
  expect(clicked).toHaveBeenCalledOnce();
  expect(screen.queryByRole("tooltip")).toBeNull();
  // Made now: a rest of the mouse on it shows the tooltip.
  fireEvent.pointerMove(screen.getByRole("button", { name: "Settings" }), { pointerType: "mouse" });
  expect(await screen.findByRole("tooltip")).toBeTruthy();
});
