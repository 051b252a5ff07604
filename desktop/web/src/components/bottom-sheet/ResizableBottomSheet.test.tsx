// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ResizableBottomSheet } from "./ResizableBottomSheet";

beforeEach(() => {
  window.innerHeight = 1000;
});
afterEach(cleanup);

function Harness({ keepHeight }: { keepHeight: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <ResizableBottomSheet open={open} onOpenChange={setOpen} defaultHeight={65} minHeight={25} maxHeight={90} keepHeight={keepHeight} title="Sheet">
        <p>content</p>
      </ResizableBottomSheet>
    </>
  );
}

const sheet = () => document.querySelector<HTMLElement>("[data-slot=bottom-sheet]");
const height = () => sheet()?.style.height;

function drag(from: number, to: number) {
  fireEvent.mouseDown(screen.getByTestId("sheet-handle"), { button: 0, clientY: from });
  fireEvent.mouseMove(document, { clientY: to });
  fireEvent.mouseUp(document, { clientY: to });
}

describe.each([true, false])("keepHeight %s", (keepHeight) => {
  it("grows when dragged up, shrinks when dragged down, held between its limits", () => {
    render(<Harness keepHeight={keepHeight} />);
    expect(height()).toBe("65vh");
    drag(500, 400);
    expect(height()).toBe("75vh");
    drag(500, -5000);
    expect(height()).toBe("90vh");
    drag(500, 5000);
    expect(height()).toBe("25vh");
    // After the release a move changes nothing.
    fireEvent.mouseMove(document, { clientY: 0 });
    expect(height()).toBe("25vh");
  });

  it(keepHeight ? "keeps its height across closing and opening" : "returns to its default height at each opening", async () => {
    render(<Harness keepHeight={keepHeight} />);
    drag(500, 700);
    expect(height()).toBe("45vh");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(sheet()).toBeNull());
    act(() => fireEvent.click(screen.getByText("reopen")));
    expect(height()).toBe(keepHeight ? "45vh" : "65vh");
  });
});

it("the card's sheet shows the resize pointer on the whole page only during a drag", () => {
  render(<Harness keepHeight={false} />);
  fireEvent.mouseDown(screen.getByTestId("sheet-handle"), { button: 0, clientY: 500 });
  expect(document.body.style.cursor).toBe("ns-resize");
  fireEvent.mouseUp(document);
  expect(document.body.style.cursor).toBe("");
});

it("Escape dismisses it; a secondary button does not start a drag", async () => {
  render(<Harness keepHeight />);
  fireEvent.mouseDown(screen.getByTestId("sheet-handle"), { button: 2, clientY: 500 });
  fireEvent.mouseMove(document, { clientY: 100 });
  expect(height()).toBe("65vh");
  fireEvent.keyDown(sheet() as HTMLElement, { key: "Escape" });
  await waitFor(() => expect(sheet()).toBeNull());
});
