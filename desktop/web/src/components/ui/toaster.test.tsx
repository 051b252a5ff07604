// @vitest-environment happy-dom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { toast, Toaster } from "./toaster";

afterEach(() => {
  act(() => {
    toast.dismiss();
  });
  cleanup();
});

it("shows success and error toasts with their descriptions, in the theme's popover colours", async () => {
  render(<Toaster />);
  act(() => {
    toast.success("Corvane initialized");
    toast.error("Failed to initialize. You can change manifest URL in Settings.", { description: "the details" });
  });
  const success = await screen.findByText("Corvane initialized");
  expect(success.closest("[data-sonner-toast]")?.getAttribute("data-type")).toBe("success");
  const error = screen.getByText("Failed to initialize. You can change manifest URL in Settings.");
  expect(error.closest("[data-sonner-toast]")?.getAttribute("data-type")).toBe("error");
  expect(screen.getByText("the details")).toBeTruthy();

  const container = document.querySelector<HTMLElement>("[data-sonner-toaster]");
  expect(container?.className).toContain("toaster group");
  expect(container?.getAttribute("data-y-position")).toBe("bottom");
  expect(container?.getAttribute("data-x-position")).toBe("right");
  expect(container?.style.getPropertyValue("--normal-bg")).toBe("hsl(var(--popover))");
  expect(container?.style.getPropertyValue("--normal-text")).toBe("hsl(var(--popover-foreground))");
  expect(container?.style.getPropertyValue("--normal-border")).toBe("hsl(var(--border))");
});
