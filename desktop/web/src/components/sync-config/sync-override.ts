// The sync service's entry of the overrides document, and its storing. The entry's environment holds
// SYNC_KEY, SYNC_ORGANIZATION, SYNC_REMOTE_URI and SYNC_INSTANCE_ID in this order, then the extra
// pairs a caller gives; both strategies are "merge" and the argument list is empty, so the service
// keeps its manifest environment and arguments. Storing reads the stored document first and
// replaces only the sync service's entry: every other service's overrides stay as they were.
import type { RelaydockClient } from "../../api/hosted-sync/hosted-sync-client";
import type { ServiceOverride } from "../../api/types";
import { appStore } from "../../store/app-store";
import { SYNC_SERVICE } from "../sync-status/sync-settings";

export function syncOverride(
  client: RelaydockClient,
  syncServer: string,
  instanceId: string,
  extraEnv: Readonly<Record<string, string>> = {},
): ServiceOverride {
  return {
    env: {
      SYNC_KEY: client.id,
      SYNC_ORGANIZATION: client.organization,
      SYNC_REMOTE_URI: syncServer,
      SYNC_INSTANCE_ID: instanceId,
      ...extraEnv,
    },
    env_merge_strategy: "merge",
    args: [],
    args_merge_strategy: "merge",
  };
}

// Reads the stored overrides through the store (none stored reads as an empty document), then
// stores them with the sync service's entry put in. Fails with the store's failure of either call;
// a failed read stores nothing.
export async function storeSyncOverride(entry: ServiceOverride): Promise<void> {
  await appStore.getState().fetchServiceOverrides();
  const { serviceOverrides, errors } = appStore.getState();
  const failure = errors.serviceOverrides;
  if (failure) throw new Error(failure.message);
  await appStore.getState().updateServiceOverrides({ ...serviceOverrides, [SYNC_SERVICE]: entry });
}
