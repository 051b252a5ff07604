// While the logs sheet is open with auto-refresh on, its entries are fetched again every
// LOGS_REFRESH_MS, one fetch at a time. A fetch that fails (it has shown its own toast) turns
// auto-refresh off, so a lost daemon gives one message rather than one per period.
import { useEffect, useRef } from "react";

export const LOGS_REFRESH_MS = 2000;

export function useLogsAutoRefresh(active: boolean, refresh: () => Promise<boolean>, stop: () => void): void {
  const latest = useRef({ refresh, stop });
  useEffect(() => {
    latest.current = { refresh, stop };
  });
  useEffect(() => {
    if (!active) return;
    let running = false;
    let ended = false;
    const timer = setInterval(() => {
      if (running) return;
      running = true;
      void latest.current.refresh().then((ok) => {
        running = false;
        if (!ok && !ended) latest.current.stop();
      });
    }, LOGS_REFRESH_MS);
    return () => {
      ended = true;
      clearInterval(timer);
    };
  }, [active]);
}
