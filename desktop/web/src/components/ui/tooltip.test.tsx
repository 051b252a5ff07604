// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Tooltip } from "./tooltip";

afterEach(cleanup);

function draw(lazy: boolean) {
  render(
    <Tooltip lazy={lazy} dark content={<span>Next check: soon</span>}>
      <span className="inline-flex">Health: healthy</span>
    </Tooltip>,
  );
}

const child = () => screen.getByText("Health: healthy");
const shown = () => screen.queryByRole("tooltip")?.textContent ?? null;

// A lazy tooltip behaves as an eager one from the first move or focus on; only its parts wait.
describe.each([false, true])("lazy %s", (lazy) => {
  it("opens after the pointer rests on the child, not at once, and closes on Escape", async () => {
    draw(lazy);
    fireEvent.pointerMove(child(), { pointerType: "mouse" });
    expect(shown()).toBeNull();
    await waitFor(() => expect(shown()).toBe("Next check: soon"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(shown()).toBeNull());
  });

  it("opens at once on the focus and closes on the blur", async () => {
    draw(lazy);
    fireEvent.focus(child());
    expect(await screen.findByRole("tooltip")).toBeTruthy();
    expect(shown()).toBe("Next check: soon");
    fireEvent.blur(child());
    await waitFor(() => expect(shown()).toBeNull());
  });

  it("stays closed on a focus that a press brought, and on a touch's move", async () => {
    draw(lazy);
    fireEvent.pointerMove(child(), { pointerType: "touch" });
    fireEvent.pointerDown(child(), { pointerType: "touch" });
    fireEvent.focus(child());
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(shown()).toBeNull();
  });
});

it("makes a lazy tooltip's parts only once the child is reached", () => {
  draw(true);
  expect(child().hasAttribute("data-state")).toBe(false);
  fireEvent.pointerMove(child(), { pointerType: "mouse" });
  expect(child().getAttribute("data-state")).toBe("closed");
  cleanup();
  draw(false);
  expect(child().getAttribute("data-state")).toBe("closed");
});
