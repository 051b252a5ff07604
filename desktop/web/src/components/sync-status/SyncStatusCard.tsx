// The dashboard's card for the sync service "replid". Without a sync key in the stored overrides it
// is the yellow not-configured card; with one, a service card with a "Reconfigure" entry (after a
// confirmation) and two details: "Config", the stored settings' summary, and "Sync", the
// assessment of the status document the store polls from the service. The store polls only while
// this card is shown and the service is running and configured; the last document stays, marked
// " (Last)" once the service no longer runs. Both faces open the sync configuration dialog.
import { CircleCheck, CircleQuestionMark, CircleX, Settings, TriangleAlert } from "lucide-react";
import { type ComponentType, useEffect, useMemo, useState } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { appStore } from "../../store/app-store";
import { ConfirmDialog } from "../confirm-dialog/ConfirmDialog";
import { type CustomAction, type ExtraInfo, ServiceCard, type ServiceCardProps } from "../service-card/ServiceCard";
import { SyncConfigDialog } from "../sync-config/SyncConfigDialog";
import { NotConfiguredCard } from "./NotConfiguredCard";
import { isSyncConfigured, syncSettingsSummary } from "./sync-settings";
import { assessSyncStatus, type SyncIconKind, syncStatusDetails } from "./sync-status";

export type SyncStatusCardProps = Omit<ServiceCardProps, "customActions" | "extraInfo">;

type Icon = ComponentType<{ className?: string }>;

function tinted(Shape: Icon, colour: string): Icon {
  return function TintedIcon({ className }) {
    return <Shape className={mergeClassNames(colour, className)} />;
  };
}

const ConfiguredIcon = tinted(CircleCheck, "text-green-600");
const SYNC_ICONS: Record<SyncIconKind, Icon> = {
  check: tinted(CircleCheck, "text-green-600"),
  warning: tinted(TriangleAlert, "text-yellow-600"),
  error: tinted(CircleX, "text-red-600"),
  question: tinted(CircleQuestionMark, "text-gray-500"),
};

const RECONFIGURE_BODY =
  "This will reset your existing sync configuration. All current sync settings including your sync key, " +
  "organization, and instance ID will be replaced. This action cannot be undone.";

const doNothing = () => {};

export function SyncStatusCard(props: SyncStatusCardProps) {
  const { service } = props;
  const overrides = appStore((s) => s.serviceOverrides);
  const replidStatus = appStore((s) => s.replidStatus);
  const replidStatusError = appStore((s) => s.replidStatusError);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const configured = isSyncConfigured(overrides);
  const running = service.status.state === "Running";

  const polling = running && configured;
  useEffect(() => {
    const store = appStore.getState();
    if (!polling) {
      store.stopReplidPolling();
      return;
    }
    store.startReplidPolling();
    return () => appStore.getState().stopReplidPolling();
  }, [polling]);

  const customActions = useMemo<CustomAction[]>(() => [{ label: "Reconfigure", icon: Settings, onClick: () => setConfirmOpen(true) }], [setConfirmOpen]);
  const extraInfo = useMemo<ExtraInfo[]>(() => {
    const summary = syncSettingsSummary(overrides);
    const assessment = assessSyncStatus(replidStatus);
    const hasDocument = replidStatus !== null && replidStatus !== undefined;
    let tooltip: ExtraInfo["tooltip"];
    if (replidStatusError) tooltip = { title: "Sync Status Error", items: [{ label: "Error", value: replidStatusError }] };
    else if (hasDocument) tooltip = { title: "Sync Status Details", items: syncStatusDetails(replidStatus) };
    return [
      {
        icon: ConfiguredIcon,
        label: "Config",
        value: "✓ Configured",
        tooltip: summary.length > 0 ? { title: "Sync Configuration", items: summary } : undefined,
      },
      {
        icon: SYNC_ICONS[assessment.icon],
        label: "Sync",
        value: !running && hasDocument ? `${assessment.text} (Last)` : assessment.text,
        tooltip,
      },
    ];
  }, [overrides, replidStatus, replidStatusError, running]);

  const dialog = <SyncConfigDialog open={dialogOpen} onOpenChange={setDialogOpen} onSuccess={doNothing} />;
  if (!configured) {
    return (
      <>
        <NotConfiguredCard service={service} onConfigure={() => setDialogOpen(true)} />
        {dialog}
      </>
    );
  }
  return (
    <>
      <ServiceCard {...props} customActions={customActions} extraInfo={extraInfo} />
      <ConfirmDialog
        open={confirmOpen}
        onOpenChange={setConfirmOpen}
        title="Confirm Reconfiguration"
        description={RECONFIGURE_BODY}
        actionLabel="Continue"
        actionVariant="destructive"
        onAction={() => setDialogOpen(true)}
      />
      {dialog}
    </>
  );
}
