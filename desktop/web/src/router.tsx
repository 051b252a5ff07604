// The front end's router: the root route, whose page is the root layout, with the three pages as
// children. Each page's script is loaded the first time its route is shown, or earlier when the
// pointer rests on a link to it or the link gets the focus. A path that matches no route shows the
// router's own not-found text inside the layout.
//
// The API address a page was given in its own address ("?api=", see api/api-url.ts) goes with
// every link and navigation, so that the page still names it when it is reloaded ("Retry Now", a
// reload of the browser).
import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  retainSearchParams,
  type RouterHistory,
} from "@tanstack/react-router";
import { RootLayout } from "./layout/RootLayout";

interface PageSearch {
  api?: string;
}

interface RouterOptions {
  // The browser's own history unless given (tests give a memory history).
  history?: RouterHistory;
  // The readiness gate's probe (see RootLayout).
  probe?: () => Promise<boolean>;
}

export function createAppRouter({ history, probe }: RouterOptions = {}) {
  const rootRoute = createRootRoute({
    component: () => <RootLayout probe={probe} />,
    validateSearch: (search: Record<string, unknown>): PageSearch => (typeof search.api === "string" ? { api: search.api } : {}),
    search: { middlewares: [retainSearchParams<PageSearch>(["api"])] },
  });
  const IndexRoute = createRoute({
    getParentRoute: () => rootRoute,
    path: "/",
    component: lazyRouteComponent(() => import("./pages/dashboard"), "component"),
  });
  const ConfigureRoute = createRoute({
    getParentRoute: () => rootRoute,
    path: "/configure",
    component: lazyRouteComponent(() => import("./pages/configure"), "component"),
  });
  const SettingsRoute = createRoute({
    getParentRoute: () => rootRoute,
    path: "/settings",
    component: lazyRouteComponent(() => import("./pages/settings"), "component"),
  });
  const routeTree = rootRoute.addChildren([IndexRoute, ConfigureRoute, SettingsRoute]);
  return createRouter({ routeTree, history, defaultPreload: "intent" });
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module "@tanstack/react-router" {
  interface Register {
    router: AppRouter;
  }
}
