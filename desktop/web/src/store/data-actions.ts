// The store's reads and changes of services, manifest and overrides, and the orchestrator's
// operations. Each keyed action keeps its flag in `isLoading` and its last failure in `errors` under
// its key; reads never reject, changes reject with the failure after recording it, and on success
// run their follow-up reads one after the other. An answer older than one already landed for the
// same data is dropped (see operations.ts).
import { ApiError } from "../api/api-error";
import type { ControlApiClient } from "../api/control-api-client";
import { reuseUnchanged, sameEntries } from "../lib/reuse-unchanged";
import type { AppActions } from "./app-state";
import type { GetState, SetState } from "./operations";
import { operations } from "./operations";

type DataActions = Omit<
  AppActions,
  | "initialize"
  | "cleanup"
  | "resetConnectionState"
  | "retryConnection"
  | "fetchOrchestratorStatus"
  | "fetchReplidStatus"
  | "startReplidPolling"
  | "stopReplidPolling"
>;

const isNotFound = (error: unknown) => error instanceof ApiError && error.status === 404;

export function dataActions(set: SetState, get: GetState, client: ControlApiClient): DataActions {
  const ops = operations(set, get);
  const services = () => get().fetchServices();
  const status = () => get().fetchOrchestratorStatus();
  const afterOrchestrator = [status, services];
  const afterReset = [status, services, () => get().fetchManifest(), () => get().fetchServiceOverrides()];

  const serviceOperation = (verb: "start" | "stop" | "restart", call: (name: string) => Promise<void>) => (name: string) =>
    ops.change(`service-${name}`, `Failed to ${verb} service ${name}:`, () => call(name), () => ({}), [services]);

  return {
    // A quiet poll writes nothing, so no page is drawn again.
    fetchServices: (showLoading = true) =>
      ops.read("services", "Failed to fetch services:", () => client.listServices(), {
        showLoading,
        store: ({ data }, s) => {
          const services = reuseUnchanged(s.services, data, (service) => service.name);
          return !sameEntries(s.services, services) || s.errors.services ? { services } : null;
        },
      }),

    // No manifest is an answer too: the one held before is gone (a reset), and the 404 stays
    // recorded, which is what the first-run setup waits for.
    fetchManifest: () =>
      ops.read("manifest", "Failed to fetch manifest:", () => client.getManifest(), {
        store: (manifest) => ({ manifest }),
        answerOf: (error) => (isNotFound(error) ? { patch: { manifest: null }, failed: true } : undefined),
      }),

    fetchResolvedManifest: () =>
      ops.read("resolvedManifest", "Failed to fetch resolved manifest:", () => client.getResolvedManifest(), {
        store: (resolvedManifest) => ({ resolvedManifest }),
      }),

    fetchManifestVersions: () =>
      ops.read("manifestVersions", "Failed to fetch manifest versions:", () => client.listManifestVersions(), {
        store: (answer) => ({ manifestVersions: answer.data }),
      }),

    fetchServiceOverrides: () =>
      ops.read("serviceOverrides", "Failed to fetch service overrides:", () => client.getServiceOverrides(), {
        store: (serviceOverrides) => ({ serviceOverrides }),
        answerOf: (error) => {
          if (!isNotFound(error)) return undefined;
          console.log("No service overrides found (404) - this is expected");
          return { patch: { serviceOverrides: null }, failed: false };
        },
      }),

    setManifestFromUrl: (url) =>
      ops.change("manifestUpdate", "Failed to set manifest from URL:", () => client.setManifestFromUrl(url), (manifest) => ({ manifest }), [services], "manifest"),

    setManifestFromFile: (path) =>
      ops.change("manifestUpdate", "Failed to set manifest from file:", () => client.setManifestFromFile(path), (manifest) => ({ manifest }), [
        services,
      ], "manifest"),

    setManifestFromJson: (manifestJson) =>
      ops.change("manifestUpdate", "Failed to set manifest from JSON:", () => client.setManifest(manifestJson), (manifest) => ({ manifest }), [
        services,
      ], "manifest"),

    // A history entry is known by its version, which the history keeps once.
    async applyManifestVersion(version) {
      try {
        const entry = get().manifestVersions.find((manifest) => manifest.version === version);
        if (!entry) throw new Error("Version not found");
        await get().setManifestFromJson(JSON.stringify(entry));
      } catch (error) {
        console.error("Failed to apply manifest version:", error);
        throw error;
      }
    },

    refreshManifest: () =>
      ops.change("manifestRefresh", "Failed to refresh manifest:", () => client.refreshManifest(), (manifest) => ({ manifest }), [services], "manifest"),

    // The document replaces every stored override; the store keeps what the API reads back.
    updateServiceOverrides: (overrides) =>
      ops.change(
        "overridesUpdate",
        "Failed to update service overrides:",
        async () => {
          await client.setServiceOverrides(JSON.stringify(overrides));
          return client.getServiceOverrides();
        },
        (serviceOverrides) => ({ serviceOverrides }),
        [],
        "serviceOverrides",
      ),

    clearServiceOverrides: () =>
      ops.change("overridesClear", "Failed to clear service overrides:", () => client.clearServiceOverrides(), () => ({ serviceOverrides: null }), [], "serviceOverrides"),

    startService: serviceOperation("start", (name) => client.startService(name)),
    stopService: serviceOperation("stop", (name) => client.stopService(name)),
    restartService: serviceOperation("restart", (name) => client.restartService(name)),

    checkServiceHealth: (name) =>
      ops.change(`service-health-${name}`, `Failed to check health for service ${name}:`, () => client.checkServiceHealth(name), () => ({}), [
        services,
      ]),

    // Only its loading flag is kept; the entries go to the caller.
    async fetchServiceLogs(name, lines = 100) {
      set((s) => ({ isLoading: { ...s.isLoading, serviceLogs: true } }));
      try {
        return (await client.getServiceLogs(name, lines)).data;
      } catch (error) {
        console.error(`Failed to fetch logs for ${name}:`, error);
        throw error;
      } finally {
        set((s) => ({ isLoading: { ...s.isLoading, serviceLogs: false } }));
      }
    },

    startOrchestrator: () =>
      ops.change("orchestratorStart", "Failed to start orchestrator:", () => client.startOrchestrator(), () => ({}), afterOrchestrator),
    stopOrchestrator: () =>
      ops.change("orchestratorStop", "Failed to stop orchestrator:", () => client.stopOrchestrator(), () => ({}), afterOrchestrator),
    restartOrchestrator: () =>
      ops.change("orchestratorRestart", "Failed to restart orchestrator:", () => client.restartOrchestrator(), () => ({}), afterOrchestrator),
    resetDatabase: () => ops.change("resetDatabase", "Failed to reset database:", () => client.resetDatabase(), () => ({}), afterReset),
    resetCache: () => ops.change("resetCache", "Failed to reset cache:", () => client.resetCache(), () => ({}), afterOrchestrator),
    resetData: () => ops.change("resetData", "Failed to reset data:", () => client.resetData(), () => ({}), afterReset),
  };
}
