// @vitest-environment happy-dom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { mergeClassNames } from "../../lib/merge-class-names";
import { Button, buttonVariants } from "./button";

afterEach(cleanup);

it.each([
  [["px-2", "px-4"], "px-4"],
  [["h-9 px-4", ["text-sm", null, false, ""], { hidden: false, block: true }], "h-9 px-4 text-sm block"],
  [["bg-primary hover:bg-primary/90", "bg-destructive"], "hover:bg-primary/90 bg-destructive"],
  [[undefined, 0, "rounded-md", "rounded-xl"], "rounded-xl"],
])("mergeClassNames(%j) gives %s", (inputs, merged) => {
  expect(mergeClassNames(...inputs)).toBe(merged);
});

it("draws a button, or with asChild lends its look to its one child", () => {
  render(
    <>
      <Button variant="destructive" size="sm" className="px-8" disabled>
        Delete
      </Button>
      <Button asChild variant="link">
        <a href="/settings">Settings</a>
      </Button>
    </>,
  );
  const button = screen.getByRole("button", { name: "Delete" });
  expect(button.dataset.slot).toBe("button");
  expect(button.className).toContain("bg-destructive");
  expect(button.className).toContain("h-8");
  expect(button.className).toContain("px-8");
  expect(button.className).not.toContain("px-3 ");
  expect((button as HTMLButtonElement).disabled).toBe(true);

  const link = screen.getByRole("link", { name: "Settings" });
  expect(link.dataset.slot).toBe("button");
  expect(link.className).toBe(buttonVariants({ variant: "link" }));
});
