// The store's start and stop, its 2-second poll and the connection to the control API.
//
// A status read that succeeds always leaves the store "connected" with no retry pending: the count,
// the countdown and `lastError` are cleared even when the status itself is unchanged (then nothing
// else is written). A failed status read that means a lost connection (status 0, or a message naming
// a fetch or a connection) starts the next reconnection step while fewer than `maxRetries` steps
// were taken, else the state becomes "error"; other failures only set `lastError`. A reconnection
// step waits min(2^(n-1), 30) s, counting `nextRetryIn` down each second, then becomes "connecting"
// and calls `initialize`. The poll starts no status read while one is still under way (each may
// retry for seconds); the service list is read at every tick. Each status read that lands has the
// store read again what failed to load or what the status says has changed (catch-up.ts).
import type { ControlApiClient } from "../api/control-api-client";
import type { AppActions, AppData } from "./app-state";
import { MAX_RETRY_WAIT_S, POLL_INTERVAL_MS } from "./app-state";
import { catchUpReads } from "./catch-up";
import type { GetState, SetState } from "./operations";
import { operations } from "./operations";
import { toStoreError } from "./store-error";

type ConnectionActions = Pick<
  AppActions,
  "initialize" | "cleanup" | "resetConnectionState" | "retryConnection" | "fetchOrchestratorStatus"
>;

function isLostConnection(status: number | undefined, message: string): boolean {
  return status === 0 || message.includes("fetch") || message.includes("connection");
}

export function connectionActions(set: SetState, get: GetState, client: ControlApiClient): ConnectionActions {
  const ops = operations(set, get);
  let statusReadsInFlight = 0;
  // A start in progress, and the number of stops so far: a start that a stop overtook starts no poll.
  let starting = false;
  let stops = 0;

  const cancelCountdown = () => {
    const pending = get()._retryTimeout;
    if (pending !== null) clearTimeout(pending);
  };

  // The address dropped (inside the desktop shell: withdrawn, or lost after a connection failure):
  // nothing is sent and the pages show their connection screen until it is back, and then a status
  // read at once says whether the API answers there.
  client.address.subscribe((url) => {
    const s = get();
    if (url === null && s.connectionState === "connected") set({ connectionState: "connecting" });
    if (url !== null && s._isInitialized && statusReadsInFlight === 0) void s.fetchOrchestratorStatus(false);
  });

  const poll = () => {
    if (statusReadsInFlight === 0) void get().fetchOrchestratorStatus(false);
    void get().fetchServices(false);
  };

  return {
    async initialize() {
      if (get()._isInitialized || starting) {
        console.warn("Store already initialized");
        return;
      }
      const stopsAtStart = stops;
      starting = true;
      console.log("Initializing app store...");
      const s = get();
      // The reads never reject; whatever they find, the poll starts, and the connection logic
      // (a failed status read) takes it from there.
      await Promise.allSettled([s.fetchOrchestratorStatus(), s.fetchServices(), s.fetchManifest(), s.fetchServiceOverrides()]);
      if (stops !== stopsAtStart) return;
      starting = false;
      set({ _pollingInterval: setInterval(poll, POLL_INTERVAL_MS), _isInitialized: true });
    },

    cleanup() {
      const { _pollingInterval } = get();
      if (_pollingInterval !== null) clearInterval(_pollingInterval);
      cancelCountdown();
      stops += 1;
      starting = false;
      set({
        _pollingInterval: null,
        _retryTimeout: null,
        _isInitialized: false,
        connectionState: "connecting",
        retryCount: 0,
        nextRetryIn: 0,
        lastError: null,
      });
    },

    resetConnectionState() {
      cancelCountdown();
      set({ connectionState: "connecting", retryCount: 0, nextRetryIn: 0, lastError: null, _retryTimeout: null });
    },

    retryConnection() {
      cancelCountdown();
      const { retryCount, maxRetries } = get();
      const attempt = retryCount + 1;
      if (attempt > maxRetries) {
        set({ connectionState: "error", retryCount: attempt, nextRetryIn: 0, _retryTimeout: null });
        return;
      }
      const step = () => {
        const left = get().nextRetryIn - 1;
        if (left > 0) {
          set({ nextRetryIn: left, _retryTimeout: setTimeout(step, 1000) });
          return;
        }
        set({ nextRetryIn: 0, connectionState: "connecting", _retryTimeout: null });
        void get().initialize();
      };
      set({
        connectionState: "waiting",
        retryCount: attempt,
        nextRetryIn: Math.min(2 ** (attempt - 1), MAX_RETRY_WAIT_S),
        _retryTimeout: setTimeout(step, 1000),
      });
    },

    async fetchOrchestratorStatus(showLoading = true) {
      if (showLoading) ops.begin("orchestrator");
      const ticket = ops.issue("orchestrator");
      statusReadsInFlight += 1;
      let status;
      try {
        status = await client.getOrchestratorStatus();
      } catch (error) {
        if (!ops.land(ticket)) return ops.drop("orchestrator");
        console.error("Failed to fetch orchestrator status:", error);
        const message = ops.fail("orchestrator", error, { lastError: toStoreError(error).message });
        if (isLostConnection(get().errors.orchestrator?.status, message)) {
          if (get().retryCount < get().maxRetries) get().retryConnection();
          else set({ connectionState: "error" });
        }
        return;
      } finally {
        statusReadsInFlight -= 1;
      }
      // A status older than one already landed says nothing of the connection now.
      if (!ops.land(ticket)) return ops.drop("orchestrator");
      const s = get();
      const patch: Partial<AppData> = {};
      if (JSON.stringify(status) !== JSON.stringify(s.orchestratorStatus) || showLoading || s.errors.orchestrator) {
        Object.assign(patch, {
          orchestratorStatus: status,
          isLoading: { ...s.isLoading, orchestrator: false },
          errors: { ...s.errors, orchestrator: null },
        });
      }
      if (s.connectionState !== "connected" || s.lastError !== null || s.retryCount !== 0 || s.nextRetryIn !== 0 || s._retryTimeout !== null) {
        cancelCountdown();
        Object.assign(patch, { connectionState: "connected", lastError: null, retryCount: 0, nextRetryIn: 0, _retryTimeout: null });
      }
      if (Object.keys(patch).length > 0) set(patch);
      // What failed to load, or a manifest other than the one held (set by another client, or by
      // a change whose answer never came), is read again, so the pages follow the orchestrator.
      const again = catchUpReads(get(), status);
      if (again.manifest) void get().fetchManifest();
      if (again.overrides) void get().fetchServiceOverrides();
    },
  };
}
