// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { renderApp, resetApp, slowly } from "../testing/render-app";
import { ErrorBoundary } from "./ErrorBoundary";

const page = { fails: true };

function Page() {
  if (page.fails) throw new Error("the page broke");
  return <p>the page</p>;
}

beforeEach(() => {
  page.fails = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  resetApp();
  cleanup();
  vi.restoreAllMocks();
});

it("shows the failure in its card, draws the page again on Try Again, and reloads on Reload App", () => {
  const reload = vi.fn();
  render(
    <ErrorBoundary onReload={reload}>
      <Page />
    </ErrorBoundary>,
  );
  expect(screen.getByText("Application Error")).toBeTruthy();
  expect(screen.getByText("Something went wrong and the application crashed. This is usually temporary.")).toBeTruthy();
  expect(screen.getByText("Error Details").tagName).toBe("SUMMARY");
  expect(screen.getByText("the page broke").tagName).toBe("PRE");
  expect(console.error).toHaveBeenCalledWith("Error caught by boundary:", expect.any(Error), expect.objectContaining({ componentStack: expect.any(String) }));

  fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
  expect(screen.getByText("Application Error")).toBeTruthy(); // it fails again

  page.fails = false;
  fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
  expect(screen.getByText("the page")).toBeTruthy();
  expect(screen.queryByText("Application Error")).toBeNull();

  page.fails = true;
  render(
    <ErrorBoundary onReload={reload}>
      <Page />
    </ErrorBoundary>,
  );
  fireEvent.click(screen.getByRole("button", { name: "Reload App" }));
  expect(reload).toHaveBeenCalledOnce();
});

it("takes the footer with it when a page of the layout fails", async () => {
  const { router } = renderApp("/settings", async () => false);
  await screen.findByText("Corvane v1.1.0", {}, slowly);
  router.routesById["/settings"].update({
    component: () => {
      throw new Error("settings broke");
    },
  });
  await router.navigate({ to: "/" });
  await router.navigate({ to: "/settings" });
  await screen.findByText("Application Error", {}, slowly);
  expect(screen.getByText("settings broke")).toBeTruthy();
  expect(screen.queryByText("Corvane v1.1.0")).toBeNull();
});
