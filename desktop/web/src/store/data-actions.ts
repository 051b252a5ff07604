// The store's reads and changes of services, manifest and overrides, and the orchestrator's
// operations. Each keyed action keeps its flag in `isLoading` and its last failure in `errors` under
// its key; reads never reject, changes reject with the failure after recording it, and on success
// run their follow-up reads one after the other.
import { ApiError } from "../api/api-error";
import type { ControlApiClient } from "../api/control-api-client";
import { reuseUnchanged } from "../lib/reuse-unchanged";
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

export function dataActions(set: SetState, get: GetState, client: ControlApiClient): DataActions {
  const ops = operations(set);
  const services = () => get().fetchServices();
  const status = () => get().fetchOrchestratorStatus();
  const afterOrchestrator = [status, services];
  const afterReset = [status, services, () => get().fetchManifest(), () => get().fetchServiceOverrides()];

  const serviceOperation = (verb: "start" | "stop" | "restart", call: (name: string) => Promise<void>) => (name: string) =>
    ops.change(`service-${name}`, `Failed to ${verb} service ${name}:`, () => call(name), () => ({}), [services]);

  return {
    async fetchServices(showLoading = true) {
      if (showLoading) ops.begin("services");
      let answer;
      try {
        answer = await client.listServices();
      } catch (error) {
        console.error("Failed to fetch services:", error);
        ops.fail("services", error);
        return;
      }
      // A quiet poll writes nothing, so no page is drawn again.
      const s = get();
      const changed = JSON.stringify(answer.data) !== JSON.stringify(s.services);
      if (changed || showLoading || s.errors.services) {
        ops.succeed("services", { services: reuseUnchanged(s.services, answer.data, (service) => service.name) });
      }
    },

    fetchManifest: () => ops.read("manifest", "Failed to fetch manifest:", () => client.getManifest(), (manifest) => ({ manifest })),

    fetchResolvedManifest: () =>
      ops.read("resolvedManifest", "Failed to fetch resolved manifest:", () => client.getResolvedManifest(), (resolvedManifest) => ({
        resolvedManifest,
      })),

    fetchManifestVersions: () =>
      ops.read("manifestVersions", "Failed to fetch manifest versions:", () => client.listManifestVersions(), (answer) => ({
        manifestVersions: answer.data,
      })),

    async fetchServiceOverrides() {
      ops.begin("serviceOverrides");
      try {
        ops.succeed("serviceOverrides", { serviceOverrides: await client.getServiceOverrides() });
      } catch (error) {
        if (error instanceof ApiError && error.status === 404) {
          console.log("No service overrides found (404) - this is expected");
          ops.succeed("serviceOverrides", { serviceOverrides: null });
          return;
        }
        console.error("Failed to fetch service overrides:", error);
        ops.fail("serviceOverrides", error);
      }
    },

    setManifestFromUrl: (url) =>
      ops.change("manifestUpdate", "Failed to set manifest from URL:", () => client.setManifestFromUrl(url), (manifest) => ({ manifest }), [services]),

    setManifestFromFile: (path) =>
      ops.change("manifestUpdate", "Failed to set manifest from file:", () => client.setManifestFromFile(path), (manifest) => ({ manifest }), [
        services,
      ]),

    setManifestFromJson: (manifestJson) =>
      ops.change("manifestUpdate", "Failed to set manifest from JSON:", () => client.setManifest(manifestJson), (manifest) => ({ manifest }), [
        services,
      ]),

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
      ops.change("manifestRefresh", "Failed to refresh manifest:", () => client.refreshManifest(), (manifest) => ({ manifest }), [services]),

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
      ),

    clearServiceOverrides: () =>
      ops.change("overridesClear", "Failed to clear service overrides:", () => client.clearServiceOverrides(), () => ({ serviceOverrides: null })),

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
