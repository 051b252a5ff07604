// What the main script does before and instead of drawing the application.

// Failures that nothing caught reach only the console: a rejected promise with its reason, an
// uncaught error with the error (or, without one, its message).
export function installGlobalListeners(target: Window) {
  target.addEventListener("unhandledrejection", (event) => {
    console.error("[Global] Unhandled Promise rejection:", event.reason);
  });
  target.addEventListener("error", (event) => {
    console.error("[Global] Unhandled error:", event.error ?? event.message);
  });
}

// The page without a "root" element: one centred paragraph in place of the body.
export function showFatal(page: Document) {
  console.error("[Fatal] Root element not found!");
  const text = page.createElement("p");
  text.textContent = "Failed to initialize application. Please reload.";
  Object.assign(text.style, { display: "flex", alignItems: "center", justifyContent: "center", height: "100vh", margin: "0" });
  page.body.replaceChildren(text);
}
