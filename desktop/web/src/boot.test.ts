// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from "vitest";
import { installGlobalListeners, showFatal } from "./boot";

afterEach(() => {
  vi.restoreAllMocks();
});

it("writes failures that nothing caught to the console", () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  installGlobalListeners(window);
  const reason = new Error("lost");
  window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason }));
  const thrown = new Error("thrown");
  window.dispatchEvent(new ErrorEvent("error", { error: thrown, message: "thrown" }));
  window.dispatchEvent(new ErrorEvent("error", { message: "Script error." }));
  expect(error.mock.calls).toEqual([
    ["[Global] Unhandled Promise rejection:", reason],
    ["[Global] Unhandled error:", thrown],
    ["[Global] Unhandled error:", "Script error."],
  ]);
});

it("without a root element replaces the body with the fatal text", () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  document.body.innerHTML = "<div>shell</div>";
  showFatal(document);
  expect(error).toHaveBeenCalledWith("[Fatal] Root element not found!");
  expect(document.body.children).toHaveLength(1);
  const text = document.body.querySelector("p");
  expect(text?.textContent).toBe("Failed to initialize application. Please reload.");
  expect(text?.style.height).toBe("100vh");
});
