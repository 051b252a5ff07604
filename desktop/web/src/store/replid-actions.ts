// The store's reading of the sync service "replid"'s own status document, from the port the service
// list gives for it, and its 3-second polling. These actions never reject: a failure is kept in
// `replidStatusError`, and the last document stays.
import { ReplidStatusClient } from "../api/replid-status-client";
import type { AppActions } from "./app-state";
import { REPLID_POLL_INTERVAL_MS } from "./app-state";
import type { GetState, SetState } from "./operations";

type ReplidActions = Pick<AppActions, "fetchReplidStatus" | "startReplidPolling" | "stopReplidPolling">;

export function replidActions(set: SetState, get: GetState): ReplidActions {
  const failed = (replidStatusError: string) => set({ replidStatusError, replidStatusLastFetch: Date.now() });

  return {
    async fetchReplidStatus() {
      const replid = get().services.find((service) => service.name === "replid");
      if (!replid) return failed("Replid service not found");
      const { state, port } = replid.status;
      if (state !== "Running" || !port) return failed("Replid service not running");
      try {
        const replidStatus = await new ReplidStatusClient("localhost", port).getStatus();
        set({ replidStatus, replidStatusError: null, replidStatusLastFetch: Date.now() });
      } catch (error) {
        console.error("Failed to fetch replid status:", error);
        failed(error instanceof Error ? error.message : "Failed to fetch status");
      }
    },

    startReplidPolling() {
      get().stopReplidPolling();
      void get().fetchReplidStatus();
      set({ _replidPollingInterval: setInterval(() => void get().fetchReplidStatus(), REPLID_POLL_INTERVAL_MS) });
    },

    stopReplidPolling() {
      const timer = get()._replidPollingInterval;
      if (timer === null) return;
      clearInterval(timer);
      set({ _replidPollingInterval: null });
    },
  };
}
