// The dashboard's card for one service: label, name and description, the state badge, a row of
// details, an expandable section of warnings and the last error, and the menu of actions. It keeps
// only view state; every operation is a callback with the service's name, and a start, stop or
// restart runs only after its confirmation, one at a time per card (a second confirmation while
// one runs is dropped; a failure goes to the console as "Failed to perform action:").
import { AlertTriangle, RefreshCw } from "lucide-react";
import { type ComponentType, memo, useCallback, useMemo, useRef, useState } from "react";
import type { ServiceInstance } from "../../api/types";
import { mergeClassNames } from "../../lib/merge-class-names";
import { useOpenedOnce } from "../../lib/use-opened-once";
import { ConfirmDialog } from "../confirm-dialog/ConfirmDialog";
import { JsonSheet } from "../json-sheet/JsonSheet";
import { Card, CardContent } from "../ui/card";
import { CountdownBadge } from "./CountdownBadge";
import { OpenServiceDialog } from "./OpenServiceDialog";
import { maskRecord } from "./secret-mask";
import { cardLook, ServiceCardHeader } from "./ServiceCardHeader";
import { type Confirmation, confirmationTexts } from "./service-look";
import { DownloadingItem, ExtraItems, HealthContext, HealthItem, PidItem, PortItem, RestartsItem, UptimeItem } from "./ServiceDetails";
import { ServiceMenu } from "./ServiceMenu";
import { type UrlOpener, urlOpener } from "./url-opener";

type Icon = ComponentType<{ className?: string }>;

export interface CustomAction {
  label: string;
  icon?: Icon;
  onClick: () => void;
}

export interface ExtraInfo {
  icon: Icon;
  label: string;
  value: string;
  tooltip?: { title: string; items: { label: string; value: string }[] };
}

export interface ServiceCardProps {
  service: ServiceInstance;
  lanIp?: string;
  onStart?: (name: string) => Promise<void>;
  onStop?: (name: string) => Promise<void>;
  onRestart?: (name: string) => Promise<void>;
  onCheckHealth?: (name: string) => void;
  onViewLogs?: (name: string) => void;
  customActions?: readonly CustomAction[];
  extraInfo?: readonly ExtraInfo[];
  // Tests give their own; the page's is chosen when the script loads.
  opener?: UrlOpener;
}

const NO_ACTIONS: readonly CustomAction[] = [];
const collapsedLook = mergeClassNames(cardLook, "min-h-[180px]");
const expandedLook = mergeClassNames(cardLook, "min-h-[260px]");
const NO_INFO: readonly ExtraInfo[] = [];

// Drawn again only when its props change: the list keeps the object of a service that did not.
export const ServiceCard = memo(function ServiceCard(props: ServiceCardProps) {
  const { service, lanIp, onStart, onStop, onRestart, onCheckHealth, onViewLogs, customActions = NO_ACTIONS, extraInfo = NO_INFO } = props;
  const { name, label, status } = service;
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const [confirmation, setConfirmation] = useState<{ type: Confirmation; open: boolean }>({ type: "start", open: false });
  const [jsonOpen, setJsonOpen] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [openDialog, setOpenDialog] = useState(false);
  const uptimeSince = status.state === "Running" ? status.started_at : null;

  const guarded = async (action: ((name: string) => Promise<void>) | undefined) => {
    if (!action || busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    try {
      await action(name);
    } catch (error) {
      console.error("Failed to perform action:", error);
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };
  const callbacks: Record<Confirmation, typeof onStart> = { start: onStart, stop: onStop, restart: onRestart };
  const texts = confirmationTexts(confirmation.type, label);

  const failedWithRestart = status.state === "Failed" && !!status.restart.next_eligible;
  const healthFailures = status.health.consecutive_failures > 0 && !status.health.next_check;
  const canExpand = !!status.error_message || failedWithRestart || healthFailures;
  const openable = service.type === "static" && service.port !== undefined && service.port !== null && !!lanIp;
  const attempts = service.restart?.attempts;
  // The dialogs and the sheet of a card are made at their first opening: a list of many cards
  // draws only the cards themselves.
  const confirmationMade = useOpenedOnce(confirmation.open);
  const openDialogMade = useOpenedOnce(openDialog);
  const jsonMade = useOpenedOnce(jsonOpen);
  const maskedRecord = useMemo(() => (jsonMade ? maskRecord(service) : null), [jsonMade, service]);

  // The head and its menu keep their props from one drawing to the next while the service's state
  // and the card's callbacks stay, so a change of the service's health leaves them alone.
  const confirm = useCallback((type: Confirmation) => setConfirmation({ type, open: true }), []);
  const viewJson = useCallback(() => setJsonOpen(true), []);
  const open = useCallback(() => setOpenDialog(true), []);
  const checkHealth = useMemo(() => onCheckHealth && (() => onCheckHealth(name)), [onCheckHealth, name]);
  const viewLogs = useMemo(() => onViewLogs && (() => onViewLogs(name)), [onViewLogs, name]);
  const menu = useMemo(
    () => (
      <ServiceMenu
        state={status.state}
        busy={busy}
        canStart={!!onStart}
        canStop={!!onStop}
        canRestart={!!onRestart}
        onConfirm={confirm}
        onCheckHealth={checkHealth}
        onViewLogs={viewLogs}
        onViewJson={viewJson}
        customActions={customActions}
      />
    ),
    [status.state, busy, onStart, onStop, onRestart, confirm, checkHealth, viewLogs, viewJson, customActions],
  );

  return (
    <Card className={expanded ? expandedLook : collapsedLook} data-service={name}>
      <ServiceCardHeader name={name} label={label} description={service.description} state={status.state} onOpen={openable ? open : undefined}>
        {menu}
      </ServiceCardHeader>
      <CardContent className="flex flex-1 flex-col gap-3 px-4">
        <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-muted-foreground">
          {service.port !== undefined && service.port !== null && <PortItem port={service.port} />}
          {status.health && (
            <HealthContext value={status.health}>
              <HealthItem scheduled={!!status.health.next_check} />
            </HealthContext>
          )}
          {uptimeSince && <UptimeItem since={uptimeSince} />}
          {status.pid !== null && status.pid !== undefined && <PidItem pid={status.pid} />}
          {status.state === "Downloading" && <DownloadingItem />}
          <ExtraItems extraInfo={extraInfo} />
          {status.restart && service.restart && status.restart.count > 0 && <RestartsItem count={status.restart.count} attempts={attempts} />}
        </div>

        {expanded && status.restart.next_eligible && (
          <div className="flex items-center gap-2 text-xs text-orange-600">
            <RefreshCw className="size-3.5" />
            Restart scheduled in
            <CountdownBadge targetTime={status.restart.next_eligible} variant="destructive" />
          </div>
        )}
        {expanded && failedWithRestart && (
          <div className="flex items-center gap-2 rounded-md border border-yellow-200 bg-yellow-50 p-2 text-xs text-yellow-800">
            <AlertTriangle className="size-3.5" />
            <span>
              <strong>Service failed:</strong> Automatic restart will be attempted
            </span>
          </div>
        )}
        {expanded && healthFailures && (
          <div className="rounded-md border border-yellow-200 bg-yellow-50 p-2 text-xs text-yellow-800">
            Health check failures: {status.health.consecutive_failures}
          </div>
        )}
        {expanded && status.error_message && (
          <div className="rounded-md border border-red-200 bg-red-50 p-2 text-xs text-red-800">
            <div className="flex items-center gap-1">
              <AlertTriangle className="size-3.5" />
              <strong>Error: </strong>
            </div>
            <p className="mt-1 break-words whitespace-pre-wrap">{status.error_message}</p>
          </div>
        )}
        {canExpand && (
          <button type="button" className="mt-auto w-full py-1 text-xs text-muted-foreground hover:text-foreground" onClick={() => setExpanded((e) => !e)}>
            {expanded ? "Show Less" : "Show More"}
          </button>
        )}
      </CardContent>

      {confirmationMade && (
        <ConfirmDialog
          open={confirmation.open}
          onOpenChange={(open) => setConfirmation((c) => ({ ...c, open }))}
          title={texts.title}
          description={texts.body}
          actionLabel={texts.action}
          actionVariant={confirmation.type === "start" ? "default" : "destructive"}
          onAction={() => void guarded(callbacks[confirmation.type])}
        />
      )}
      {openable && openDialogMade && (
        <OpenServiceDialog
          open={openDialog}
          onOpenChange={setOpenDialog}
          label={label}
          lanIp={lanIp}
          port={service.port as number}
          opener={props.opener ?? urlOpener}
        />
      )}
      {maskedRecord && (
        <JsonSheet
          open={jsonOpen}
          onOpenChange={setJsonOpen}
          title={`Service JSON - ${label}`}
          subtitle={`Raw JSON content for ${name} service`}
          data={maskedRecord}
        />
      )}
    </Card>
  );
});
