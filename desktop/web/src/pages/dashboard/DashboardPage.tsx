// The page of the route "/": the connection screen while the store is not connected or has no
// manifest or services yet, else the dashboard, whatever the first-run setup did (a manifest that
// arrives after its failure shows the dashboard). It runs the first-run setup, whose failure the
// initialising screen then shows with its retry, and sends the user to "/configure" while the sync
// service waits for its key, as the overrides read answered. A failed manifest read (which the store
// makes again at each status read) is shown on the initialising screen while it still loads.
import { useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect } from "react";
import { appStore } from "../../store/app-store";
import { ConnectionScreen } from "./ConnectionScreen";
import { Dashboard } from "./Dashboard";
import { isSyncKeyKnownMissing } from "./sync-key";
import { useFirstRunSetup } from "./use-first-run-setup";

export function DashboardPage() {
  const navigate = useNavigate();
  const openSettings = useCallback(() => void navigate({ to: "/settings" }), [navigate]);
  const manifest = appStore((s) => s.manifest);
  const services = appStore((s) => s.services);
  const connectionState = appStore((s) => s.connectionState);
  const retryCount = appStore((s) => s.retryCount);
  const maxRetries = appStore((s) => s.maxRetries);
  const nextRetryIn = appStore((s) => s.nextRetryIn);
  const lastError = appStore((s) => s.lastError);
  const syncKeyMissing = appStore(isSyncKeyKnownMissing);
  const manifestFailure = appStore((s) => {
    const record = s.errors.manifest;
    if (!record || record.status === 404) return null;
    return record.details ? `${record.message}: ${record.details}` : record.message;
  });
  const { failure, clearMark } = useFirstRunSetup();
  const loaded = manifest !== null && services.length > 0;

  useEffect(() => {
    if (syncKeyMissing && loaded) void navigate({ to: "/configure" });
  }, [syncKeyMissing, loaded, navigate]);

  // A whole reload starts the front end, the store and the first-run setup afresh.
  const retry = () => {
    appStore.getState().resetConnectionState();
    clearMark();
    window.location.reload();
  };

  if (connectionState !== "connected") {
    return (
      <ConnectionScreen onRetry={retry} retryCount={retryCount} maxRetries={maxRetries} nextRetryIn={nextRetryIn} error={lastError} />
    );
  }
  if (!loaded) {
    return <ConnectionScreen onRetry={retry} retryCount={0} maxRetries={maxRetries} nextRetryIn={0} error={failure} loadError={manifestFailure} isInitializing />;
  }
  return <Dashboard onSettings={openSettings} />;
}
