// The orchestrator's operations as the pages run them: each awaits its one store action, then shows
// its success toast; a failure shows its fixed error toast (never the daemon's own text) and writes
// that text, a colon and the failure to the developer console. `runOrchestratorOperation` never
// rejects.
import { toast } from "../components/ui/toaster";
import type { AppActions } from "../store/app-state";
import { appStore } from "../store/app-store";

export type OrchestratorOperation = "start" | "stop" | "restart" | "resetDatabase" | "resetCache" | "resetData";

interface OperationTexts {
  action: (store: AppActions) => Promise<void>;
  success: string;
  failure: string;
}

export const ORCHESTRATOR_OPERATIONS: Record<OrchestratorOperation, OperationTexts> = {
  start: { action: (s) => s.startOrchestrator(), success: "Orchestrator started successfully", failure: "Failed to start orchestrator" },
  stop: { action: (s) => s.stopOrchestrator(), success: "Orchestrator stopped successfully", failure: "Failed to stop orchestrator" },
  restart: { action: (s) => s.restartOrchestrator(), success: "Orchestrator restarted successfully", failure: "Failed to restart orchestrator" },
  resetDatabase: { action: (s) => s.resetDatabase(), success: "Database reset successfully", failure: "Failed to reset database" },
  resetCache: { action: (s) => s.resetCache(), success: "Cache reset successfully", failure: "Failed to reset cache" },
  resetData: { action: (s) => s.resetData(), success: "All data reset successfully", failure: "Failed to reset data" },
};

export async function runOrchestratorOperation(operation: OrchestratorOperation): Promise<void> {
  const { action, success, failure } = ORCHESTRATOR_OPERATIONS[operation];
  try {
    await action(appStore.getState());
  } catch (error) {
    console.error(`${failure}:`, error);
    toast.error(failure);
    return;
  }
  toast.success(success);
}
