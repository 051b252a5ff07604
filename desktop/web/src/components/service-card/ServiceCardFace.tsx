// The face of a service card (see ServiceCard.tsx): drawn from the facts of the record that it
// shows itself, each a prop of its own, so that a new record that changes none of them (a health
// check: new check times, another health) leaves the face alone and draws again only the parts
// that read the record from `ServiceRecord`: the health's text, icon and countdown, and the JSON
// sheet.
import { AlertTriangle, RefreshCw } from "lucide-react";
import { memo, useCallback, useContext, useMemo, useRef, useState } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { useOpenedOnce } from "../../lib/use-opened-once";
import { ConfirmDialog } from "../confirm-dialog/ConfirmDialog";
import { JsonSheet } from "../json-sheet/JsonSheet";
import { Card, CardContent } from "../ui/card";
import { CountdownBadge } from "./CountdownBadge";
import { OpenServiceDialog } from "./OpenServiceDialog";
import { maskRecord } from "./secret-mask";
import { cardLook, ServiceCardHeader } from "./ServiceCardHeader";
import type { CardFacts, CustomAction, ExtraInfo, ServiceCardProps } from "./ServiceCard";
import { type Confirmation, confirmationTexts } from "./service-look";
import { DownloadingItem, ExtraItems, HealthItem, PidItem, PortItem, RestartsItem, ServiceRecord, UptimeItem } from "./ServiceDetails";
import { ServiceMenu } from "./ServiceMenu";
import { urlOpener } from "./url-opener";

const NO_ACTIONS: readonly CustomAction[] = [];
const collapsedLook = mergeClassNames(cardLook, "min-h-[180px]");
const expandedLook = mergeClassNames(cardLook, "min-h-[260px]");
const NO_INFO: readonly ExtraInfo[] = [];

type FaceProps = CardFacts & Omit<ServiceCardProps, "service">;

// Drawn again only when one of its props changes.
export const ServiceCardFace = memo(function ServiceCardFace(props: FaceProps) {
  const { name, label, description, type, port, attempts, state, uptimeSince, pid, errorMessage, hasHealth, healthScheduled, healthFailures, restartCount, nextEligible } = props;
  const { lanIp, onStart, onStop, onRestart, onCheckHealth, onViewLogs, customActions = NO_ACTIONS, extraInfo = NO_INFO } = props;
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const [confirmation, setConfirmation] = useState<{ type: Confirmation; open: boolean }>({ type: "start", open: false });
  const [jsonOpen, setJsonOpen] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [openDialog, setOpenDialog] = useState(false);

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

  const failedWithRestart = state === "Failed" && !!nextEligible;
  const canExpand = !!errorMessage || failedWithRestart || healthFailures > 0;
  const openable = type === "static" && port !== undefined && port !== null && !!lanIp;
  // The dialogs and the sheet of a card are made at their first opening: a list of many cards
  // draws only the cards themselves.
  const confirmationMade = useOpenedOnce(confirmation.open);
  const openDialogMade = useOpenedOnce(openDialog);
  const jsonMade = useOpenedOnce(jsonOpen);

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
        state={state}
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
    [state, busy, onStart, onStop, onRestart, confirm, checkHealth, viewLogs, viewJson, customActions],
  );

  return (
    <Card className={expanded ? expandedLook : collapsedLook} data-service={name}>
      <ServiceCardHeader name={name} label={label} description={description} state={state} onOpen={openable ? open : undefined}>
        {menu}
      </ServiceCardHeader>
      <CardContent className="flex flex-1 flex-col gap-3 px-4">
        <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-muted-foreground">
          {port !== undefined && port !== null && <PortItem port={port} />}
          {hasHealth && <HealthItem scheduled={healthScheduled} />}
          {uptimeSince && <UptimeItem since={uptimeSince} />}
          {pid !== null && pid !== undefined && <PidItem pid={pid} />}
          {state === "Downloading" && <DownloadingItem />}
          <ExtraItems extraInfo={extraInfo} />
          {restartCount > 0 && <RestartsItem count={restartCount} attempts={attempts} />}
        </div>

        {expanded && nextEligible && (
          <div className="flex items-center gap-2 text-xs text-orange-600">
            <RefreshCw className="size-3.5" />
            Restart scheduled in
            <CountdownBadge targetTime={nextEligible} variant="destructive" />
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
        {expanded && healthFailures > 0 && (
          <div className="rounded-md border border-yellow-200 bg-yellow-50 p-2 text-xs text-yellow-800">
            Health check failures: {healthFailures}
          </div>
        )}
        {expanded && errorMessage && (
          <div className="rounded-md border border-red-200 bg-red-50 p-2 text-xs text-red-800">
            <div className="flex items-center gap-1">
              <AlertTriangle className="size-3.5" />
              <strong>Error: </strong>
            </div>
            <p className="mt-1 break-words whitespace-pre-wrap">{errorMessage}</p>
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
          port={port as number}
          opener={props.opener ?? urlOpener}
        />
      )}
      {jsonMade && <RecordSheet open={jsonOpen} onOpenChange={setJsonOpen} name={name} label={label} />}
    </Card>
  );
});

// The JSON sheet of the card: the whole record as the card last received it, its secrets masked.
function RecordSheet({ open, onOpenChange, name, label }: { open: boolean; onOpenChange: (open: boolean) => void; name: string; label: string }) {
  const record = useContext(ServiceRecord);
  const masked = useMemo(() => record && maskRecord(record), [record]);
  return <JsonSheet open={open} onOpenChange={onOpenChange} title={`Service JSON - ${label}`} subtitle={`Raw JSON content for ${name} service`} data={masked} />;
}
