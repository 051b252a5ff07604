// The dashboard's handlers that go through the store and report their outcome as toasts, each
// with its console text on failure.
import { ApiError } from "../../api/api-error";
import { toast } from "../../components/ui/toaster";
import { runOrchestratorOperation } from "../../lib/orchestrator-operations";
import { messageOf } from "../../lib/text";
import { appStore } from "../../store/app-store";

// Reads services, status and manifest at once; a toast says whether all three succeeded.
export async function refreshAllData(): Promise<void> {
  const store = appStore.getState();
  await Promise.all([store.fetchServices(), store.fetchOrchestratorStatus(), store.fetchManifest()]);
  const { errors } = appStore.getState();
  const failures = [errors.services, errors.orchestrator, errors.manifest].filter((error) => error);
  if (failures.length === 0) {
    toast.success("Data refreshed successfully");
  } else {
    console.error("Failed to refresh:", failures);
    toast.error("Failed to refresh data");
  }
}

// Runs the service's health check, then tells what the reloaded list says of its health.
export async function checkHealth(name: string): Promise<void> {
  try {
    await appStore.getState().checkServiceHealth(name);
  } catch (error) {
    console.error(`Failed to check health for ${name}:`, error);
    toast.error(`Failed to check health for '${name}': ${messageOf(error)}`);
    return;
  }
  const health = appStore.getState().services.find((service) => service.name === name)?.status.health;
  if (!health) toast.success(`Health check completed for '${name}'`);
  else if (health.status === "healthy") toast.success(`Service '${name}' is healthy`);
  else if (health.status === "unhealthy") toast.warning(`Service '${name}' is unhealthy: ${health.status_reason ?? ""}`);
  else toast.info(`Service '${name}' health status: ${health.status}`);
}

// The reason a change of a service failed, as the daemon gave it: a 409 or a 422 carries the
// orchestrator's own text in its details.
export const reasonOf = (error: unknown) => (error instanceof ApiError && error.details ? error.details : messageOf(error));

// A failed start or stop is told in a toast with the daemon's reason, then passed on to the card.
export function serviceChange(verb: "start" | "stop", change: (name: string) => Promise<void>): (name: string) => Promise<void> {
  return async (name) => {
    try {
      await change(name);
    } catch (error) {
      toast.error(`Failed to ${verb} '${name}': ${reasonOf(error)}`);
      throw error;
    }
  };
}

// A failed restart is written to the console and told in a toast with the daemon's reason.
export async function restartService(name: string): Promise<void> {
  try {
    await appStore.getState().restartService(name);
  } catch (error) {
    console.error(`Failed to restart ${name}:`, error);
    toast.error(`Failed to restart '${name}': ${reasonOf(error)}`);
  }
}

export const startOrchestrator = (): Promise<void> => runOrchestratorOperation("start");
