// What a status read that landed has the store read again. The manifest: when its last read failed
// (other than "none": a 404 is an answer), or when the status names another manifest version than
// the one the store holds (none counts as a version of its own). The check is made at every status
// read, not only when the status changes: after a reset while the orchestrator is stopped the status
// still names the old version while the store holds none, and the same version set again from
// outside changes nothing in the status. The overrides: when their last read failed. A read already
// under way is not started twice.
import type { OrchestratorStatus } from "../api/types";
import type { AppState } from "./app-state";
import type { StoreError } from "./store-error";

const failed = (record: StoreError | null | undefined) => record != null && record.status !== 404;

export interface CatchUp {
  manifest: boolean;
  overrides: boolean;
}

export function catchUpReads(s: AppState, status: OrchestratorStatus): CatchUp {
  const held = s.manifest?.version ?? null;
  const manifestStale = failed(s.errors.manifest) || (s.errors.manifest !== undefined && status.reconciler.manifest_version !== held);
  return {
    manifest: s.isLoading.manifest !== true && manifestStale,
    overrides: s.isLoading.serviceOverrides !== true && failed(s.errors.serviceOverrides),
  };
}
