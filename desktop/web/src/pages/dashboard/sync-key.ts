// Whether the manifest's sync service "replid" still waits for its sync key: true when the manifest
// holds "replid" and its overrides give no non-empty env.SYNC_KEY (no overrides, no entry, no env
// and an empty value all count as missing). `isSyncKeyKnownMissing` says so only once the overrides
// read has answered (none stored is an answer): overrides not read yet, or whose read failed, are
// not known to lack the key.
import type { Manifest, ServiceOverrides } from "../../api/types";
import { SYNC_SERVICE } from "../../components/sync-status/sync-settings";
import type { AppState } from "../../store/app-state";

export function isSyncKeyMissing(manifest: Manifest | null, overrides: ServiceOverrides | null): boolean {
  if (!manifest || !Object.hasOwn(manifest.services, SYNC_SERVICE)) return false;
  const key = overrides?.[SYNC_SERVICE]?.env?.SYNC_KEY;
  return typeof key !== "string" || key === "";
}

export function isSyncKeyKnownMissing(s: AppState): boolean {
  return s.errors.serviceOverrides === null && isSyncKeyMissing(s.manifest, s.serviceOverrides);
}
