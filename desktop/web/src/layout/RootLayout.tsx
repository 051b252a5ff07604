// The layout around every page. Inside the window shell it shows the waiting screen until the
// control API first answers; otherwise (and in an ordinary browser at once) the current page over
// the footer and the toast container, all inside the error boundary. The store starts when the gate
// becomes ready and stops when the layout goes away after that.
import { Outlet } from "@tanstack/react-router";
import { useEffect } from "react";
import { Toaster } from "../components/ui/toaster";
import { TooltipProvider } from "../components/ui/tooltip";
import { appStore } from "../store/app-store";
import { ErrorBoundary } from "./ErrorBoundary";
import { Footer } from "./Footer";
import { useServiceReadiness } from "./use-service-readiness";
import { WaitingScreen } from "./WaitingScreen";

interface Props {
  // The gate's probe; the control API's status route unless a caller (a test) gives another.
  probe?: () => Promise<boolean>;
}

export function RootLayout({ probe }: Props) {
  const { isReady, inShell } = useServiceReadiness(probe);

  useEffect(() => {
    if (!isReady) return;
    void appStore.getState().initialize();
    return () => appStore.getState().cleanup();
  }, [isReady]);

  if (inShell && !isReady) return <WaitingScreen />;
  return (
    <ErrorBoundary>
      <TooltipProvider>
        <div className="flex min-h-screen flex-col">
          <main className="flex flex-1 flex-col">
            <Outlet />
          </main>
          <Footer />
          <Toaster />
        </div>
      </TooltipProvider>
    </ErrorBoundary>
  );
}
