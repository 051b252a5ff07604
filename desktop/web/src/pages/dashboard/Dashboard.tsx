// The dashboard: header, the orchestrator's status strip, its last failure, the search and filter
// over the service cards, the cards (the sync service "replid" has its own) or what to do when none
// shows, and the sheets of the manifest, the overrides and one service's logs. It reads the store and acts only through the
// store's actions; its own state (search, filter, sheets, line count) lasts while the page is shown.
import { AlertTriangle, Loader2 } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { JsonSheet } from "../../components/json-sheet/JsonSheet";
import { maskOverrides } from "../../components/service-card/secret-mask";
import { Alert } from "../../components/ui/alert";
import { copyWithToast } from "../../components/ui/clipboard";
import { toast } from "../../components/ui/toaster";
import { useSameWhileEqual } from "../../lib/use-same-while-equal";
import { appStore } from "../../store/app-store";
import { checkHealth, refreshAllData, restartService, serviceChange, startOrchestrator } from "./dashboard-actions";
import { DashboardHeader } from "./DashboardHeader";
import { EmptyServices } from "./EmptyServices";
import { type LogsRecord, LogsSheet } from "./LogsSheet";
import { useLogsAutoRefresh } from "./use-logs-auto-refresh";
import { ServiceFilters } from "./ServiceFilters";
import { ServiceGrid } from "./ServiceGrid";
import { shownServices, type StatusFilter, stripFigures } from "./service-view";
import { StartOrchestratorDialog } from "./StartOrchestratorDialog";
import { StatusStrip } from "./StatusStrip";

interface Props {
  onSettings: () => void;
}

// The callbacks of the page's parts that depend on nothing of the page, made once so that those
// parts are not drawn again with every change of the service list.
const refreshAll = () => void refreshAllData();
const confirmStart = () => void startOrchestrator();
const copyOverrides = (text: string) => void copyWithToast(text, "Service config copied to clipboard");

export function Dashboard({ onSettings }: Props) {
  const services = appStore((s) => s.services);
  const status = appStore((s) => s.orchestratorStatus);
  const manifest = appStore((s) => s.manifest);
  const overrides = appStore((s) => s.serviceOverrides);
  const servicesLoading = appStore((s) => s.isLoading.services === true);
  const manifestLoading = appStore((s) => s.isLoading.manifest === true);
  const orchestratorStarting = appStore((s) => s.isLoading.orchestratorStart === true);
  const logsLoading = appStore((s) => s.isLoading.serviceLogs === true);
  const orchestratorError = appStore((s) => s.errors.orchestrator);
  const storeStart = appStore((s) => s.startService);
  const storeStop = appStore((s) => s.stopService);
  const startService = useMemo(() => serviceChange("start", storeStart), [storeStart]);
  const stopService = useMemo(() => serviceChange("stop", storeStop), [storeStop]);

  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<StatusFilter>("all");
  const [manifestOpen, setManifestOpen] = useState(false);
  const [overridesOpen, setOverridesOpen] = useState(false);
  const [logsOpen, setLogsOpen] = useState(false);
  const [logs, setLogs] = useState<LogsRecord | null>(null);
  const [lineCount, setLineCount] = useState(100);
  const [autoRefresh, setAutoRefresh] = useState(false);
  const [startOpen, setStartOpen] = useState(false);

  const shown = useMemo(() => shownServices(services, search, filter), [services, search, filter]);
  const figures = useSameWhileEqual(useMemo(() => stripFigures(services), [services]));
  const maskedOverrides = useMemo(() => maskOverrides(overrides ?? {}), [overrides]);
  const running = status?.status === "running";
  const lanIp = status?.host?.lan_ip || undefined;

  // Fetches a service's entries with the page's line count into the logs record; a failure is a
  // toast and a console line. True when the record was replaced.
  const loadLogs = useCallback(
    async (name: string, consoleText: string, failureToast: string) => {
      try {
        const entries = await appStore.getState().fetchServiceLogs(name, lineCount);
        setLogs({ name, entries });
        return true;
      } catch (error) {
        console.error(consoleText, error);
        toast.error(failureToast);
        return false;
      }
    },
    [lineCount],
  );
  const onViewLogs = useCallback(
    (name: string) => void loadLogs(name, "Failed to fetch logs:", `Failed to fetch logs for ${name}`).then((loaded) => loaded && setLogsOpen(true)),
    [loadLogs],
  );
  const onCheckHealth = useCallback((name: string) => void checkHealth(name), []);
  const logsName = logs?.name;
  const refreshLogs = useCallback(async () => {
    if (logsName === undefined) return true;
    return loadLogs(logsName, "Failed to refresh logs:", `Failed to refresh logs for ${logsName}`);
  }, [logsName, loadLogs]);
  useLogsAutoRefresh(logsOpen && autoRefresh, refreshLogs, () => setAutoRefresh(false));

  const refreshShownLogs = useCallback(() => void refreshLogs(), [refreshLogs]);
  const viewManifest = useCallback(() => setManifestOpen(true), []);
  const viewOverrides = useCallback(() => setOverridesOpen(true), []);
  const clearSearch = useCallback(() => setSearch(""), []);
  const showAll = useCallback(() => setFilter("all"), []);
  const offerStart = useCallback(() => setStartOpen(true), []);

  if (servicesLoading && shown.length === 0) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 bg-gray-50">
        <Loader2 className="size-8 animate-spin text-muted-foreground" />
        <p className="text-muted-foreground">Loading dashboard...</p>
      </div>
    );
  }

  return (
    <div className="flex-1 bg-gray-50 p-4">
      <div className="mx-auto flex max-w-7xl flex-col gap-4">
        <DashboardHeader running={running} onSettings={onSettings} onRefresh={refreshAll} />
        {status && running && (
          <StatusStrip
            status={status}
            figures={figures}
            manifest={manifest}
            overrides={overrides}
            manifestLoading={manifestLoading}
            onViewManifest={viewManifest}
            onViewOverrides={viewOverrides}
          />
        )}
        {orchestratorError && (
          <Alert className="border-red-200 bg-red-50 text-red-800" icon={<AlertTriangle className="text-red-600" />}>
            {orchestratorError.message}
          </Alert>
        )}
        <ServiceFilters search={search} onSearchChange={setSearch} filter={filter} onFilterChange={setFilter} />
        {shown.length > 0 ? (
          <ServiceGrid
            services={shown}
            lanIp={lanIp}
            onRestart={restartService}
            onStart={startService}
            onStop={stopService}
            onCheckHealth={onCheckHealth}
            onViewLogs={onViewLogs}
          />
        ) : (
          <EmptyServices
            running={running}
            search={search}
            filter={filter}
            starting={orchestratorStarting}
            onClearSearch={clearSearch}
            onShowAll={showAll}
            onStartOrchestrator={offerStart}
          />
        )}
      </div>

      <JsonSheet
        open={manifestOpen}
        onOpenChange={setManifestOpen}
        keepHeight
        title="Raw Manifest JSON"
        subtitle={`Manifest version ${manifest?.version ?? ""}${manifest?.source ? ` from ${manifest.source}` : ""}`}
        data={manifest}
        loading={manifestLoading}
      />
      <JsonSheet
        open={overridesOpen}
        onOpenChange={setOverridesOpen}
        keepHeight
        title="Service Overrides JSON"
        subtitle={`${Object.keys(maskedOverrides).length} service(s) with overrides`}
        data={maskedOverrides}
        onCopy={copyOverrides}
      />
      <LogsSheet
        open={logsOpen}
        onOpenChange={setLogsOpen}
        record={logs}
        isLoading={logsLoading}
        lineCount={lineCount}
        onLineCountChange={setLineCount}
        autoRefresh={autoRefresh}
        onAutoRefreshChange={setAutoRefresh}
        onRefresh={refreshShownLogs}
      />
      <StartOrchestratorDialog open={startOpen} onOpenChange={setStartOpen} onConfirm={confirmStart} />
    </div>
  );
}
