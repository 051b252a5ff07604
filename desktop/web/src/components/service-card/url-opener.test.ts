// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from "vitest";
import { browserUrlOpener, shellUrlOpener } from "./url-opener";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it("inside the shell hands the URL to the opener command as one argument, and names the URL on failure", async () => {
  const invoke = vi.fn(async () => null);
  vi.stubGlobal("__CORVANE_SHELL__", true);
  vi.stubGlobal("__CORVANE__", { invoke });
  await shellUrlOpener.open("http://192.168.1.20:3000");
  expect(invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: "http://192.168.1.20:3000" });

  vi.spyOn(console, "error").mockImplementation(() => {});
  invoke.mockRejectedValueOnce(new Error("Not allowed by scope"));
  await expect(shellUrlOpener.open("http://localhost:3000")).rejects.toThrow("Failed to open URL: http://localhost:3000");
  expect(console.error).toHaveBeenCalled();
});

it("in a browser opens a new context without opener or referrer, and reports a refused window", async () => {
  const open = vi.fn(() => null);
  vi.stubGlobal("open", open);
  await browserUrlOpener.open("http://localhost:3000");
  expect(open).toHaveBeenCalledWith("http://localhost:3000", "_blank", "noopener,noreferrer");

  vi.spyOn(console, "error").mockImplementation(() => {});
  open.mockImplementationOnce(() => {
    throw new Error("blocked");
  });
  await expect(browserUrlOpener.open("http://localhost:3000")).rejects.toThrow(
    "Failed to open URL: http://localhost:3000. Pop-up blocker may have prevented opening.",
  );
});
