// The readiness gate of the root layout. From its first drawing it knows whether the page runs
// inside the window shell (so the shell's web view never draws the pages before the API answers);
// once shown it probes the control API at once and then every PROBE_INTERVAL_MS,
// without waiting for a probe under way and without a limit on their number. The first success
// logs "[Service] API is ready", makes the gate ready and ends the probing; a success that arrives
// later changes nothing. When the layout goes away the probing stops and probes still under way are
// ignored.
import { useEffect, useState } from "react";
import { isInsideShell } from "../shell/bridge";
import { checkApiReady } from "./check-api-ready";

export const PROBE_INTERVAL_MS = 500;

export interface ServiceReadiness {
  isReady: boolean;
  isStarting: boolean;
  inShell: boolean;
}

export function useServiceReadiness(probe: () => Promise<boolean> = checkApiReady): ServiceReadiness {
  const [serviceReadiness, setServiceReadiness] = useState<ServiceReadiness>(() => ({ isReady: false, isStarting: true, inShell: isInsideShell() }));

  useEffect(() => {
    let probing = true;
    const attempt = () => {
      void probe().then((ok) => {
        if (!ok || !probing) return;
        probing = false;
        clearInterval(timer);
        console.log("[Service] API is ready");
        setServiceReadiness((s) => ({ ...s, isReady: true, isStarting: false }));
      });
    };
    const timer = setInterval(attempt, PROBE_INTERVAL_MS);
    attempt();
    return () => {
      probing = false;
      clearInterval(timer);
    };
  }, [probe]);

  return serviceReadiness;
}
