// Draws the whole front end (router, root layout, pages) at a path, with the readiness gate's probe
// in the test's hands, over the one store; `resetApp` stops the store and puts back its initial
// values between tests (the store outlives a drawing). `fakeApi` silences the console and puts a
// FakeFetch in the place of fetch; `answerOneService` has it answer the reads of a running
// orchestrator with the one service "web". `renderView` draws one page's view with the toast container over
// the store, connected; `endViewTest` ends such a test (toasts, store, stubs and spies).
import { act, cleanup, render } from "@testing-library/react";
import { createMemoryHistory, RouterProvider } from "@tanstack/react-router";
import type { ReactElement } from "react";
import { vi } from "vitest";
import { toast, Toaster } from "../components/ui/toaster";
import { TooltipProvider } from "../components/ui/tooltip";
import { createAppRouter } from "../router";
import { type AppState, initialAppData } from "../store/app-state";
import { appStore } from "../store/app-store";
import { FakeFetch } from "./fake-fetch";
import { orchestratorStatus, service } from "./services";

// How long a test waits for what the front end draws after loading a page's script or a few polls.
export const slowly = { timeout: 20_000 };

export function renderApp(path: string, probe: () => Promise<boolean> = async () => true) {
  const router = createAppRouter({ history: createMemoryHistory({ initialEntries: [path] }), probe });
  const view = render(<RouterProvider router={router} />);
  return { router, ...view };
}

export function resetApp() {
  cleanup();
  appStore.getState().cleanup();
  appStore.setState({ ...initialAppData });
}

export function fakeApi(): FakeFetch {
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  const api = new FakeFetch();
  api.install();
  return api;
}

export function answerOneService(api: FakeFetch) {
  api.json("GET", "/api/orchestrator/status", orchestratorStatus());
  api.json("GET", "/api/services", { data: [service("web")], total: 1 });
  api.json("GET", "/api/manifest", { version: "1", services: { web: {} } });
  api.json("GET", "/api/services/overrides", {});
}

export function renderView(view: ReactElement, state: Partial<AppState> = {}) {
  appStore.setState({ connectionState: "connected", ...state });
  return render(
    <TooltipProvider>
      {view}
      <Toaster />
    </TooltipProvider>,
  );
}

export function endViewTest() {
  act(() => {
    toast.dismiss();
  });
  resetApp();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
}
