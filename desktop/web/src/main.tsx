// The front end's main script: the listeners of failures that nothing caught, then the router drawn
// into the page's "root" element (which replaces the page shell's loading text).
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { installGlobalListeners, showFatal } from "./boot";
import { createAppRouter } from "./router";

installGlobalListeners(window);
const root = document.getElementById("root");
if (root) {
  const router = createAppRouter();
  createRoot(root).render(
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>,
  );
} else {
  showFatal(document);
}
