// The settings page's seven confirmations: the manifest update and one per orchestrator operation.
// At most one is open (`asked`); its action button closes it and then calls `onConfirm` with it.
import { AlertTriangle, Database, FileText, HardDrive, Play, RefreshCw, Square, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { ConfirmDialog } from "../../components/confirm-dialog/ConfirmDialog";
import type { ButtonProps } from "../../components/ui/button";
import type { OrchestratorOperation } from "../../lib/orchestrator-operations";
import { mergeClassNames } from "../../lib/merge-class-names";

export type SettingsDialog = "updateManifest" | OrchestratorOperation;

// What the bodies show of the page and the store.
export interface DialogFacts {
  text: string;
  running: boolean;
  version: string | undefined;
  servicesTotal: number;
  servicesRunning: number;
}

const TONES = {
  amber: "border-amber-200 bg-amber-50 text-amber-800",
  red: "border-red-200 bg-red-50 text-red-800",
  blue: "border-blue-200 bg-blue-50 text-blue-800",
};

function Note({ tone, children }: { tone: keyof typeof TONES; children: ReactNode }) {
  return (
    <div className={mergeClassNames("flex items-start gap-2 rounded-md border p-3", TONES[tone])}>
      <AlertTriangle className="mt-0.5 size-4 shrink-0" />
      <span>{children}</span>
    </div>
  );
}

interface DialogLook {
  title: string;
  icon: ReactNode;
  action: string;
  variant?: ButtonProps["variant"];
  actionClassName?: string;
  body: (facts: DialogFacts) => ReactNode;
}

// A red warning that no undo follows.
const beyondUndo = (warning: string) => () => (
  <>
    <Note tone="red">{warning}</Note>
    <p>This action cannot be undone.</p>
  </>
);

const LOOKS: Record<SettingsDialog, DialogLook> = {
  updateManifest: {
    title: "Update Manifest?",
    icon: <FileText />,
    action: "Update Manifest",
    body: ({ text, running, version }) => (
      <>
        <p>This will update the service manifest to:</p>
        <code className="block rounded-md bg-muted p-2 font-mono text-xs break-all text-foreground">{text}</code>
        {running && <Note tone="amber">The orchestrator will be restarted automatically.</Note>}
        {version !== undefined && (
          <p>
            Current version: <code className="font-mono">{version}</code>
          </p>
        )}
      </>
    ),
  },
  start: {
    title: "Start Orchestrator?",
    icon: <Play className="text-green-600" />,
    action: "Start Orchestrator",
    body: () => (
      <p>
        This will start the orchestrator and begin managing all configured services. Services will be started according to the current manifest
        configuration.
      </p>
    ),
  },
  stop: {
    title: "Stop Orchestrator?",
    icon: <Square className="text-destructive" />,
    action: "Stop Orchestrator",
    variant: "destructive",
    body: ({ servicesTotal, servicesRunning }) => (
      <>
        <Note tone="red">Warning: This will stop the orchestrator and all running services.</Note>
        <p>{`All ${servicesTotal} services (${servicesRunning} currently running) will be terminated. This action cannot be undone automatically.`}</p>
      </>
    ),
  },
  restart: {
    title: "Restart Orchestrator?",
    icon: <RefreshCw className="text-amber-600" />,
    action: "Restart Orchestrator",
    actionClassName: "bg-amber-600 text-white hover:bg-amber-700",
    body: () => (
      <>
        <Note tone="amber">This will stop and restart the orchestrator along with all running services.</Note>
        <p>All services will be restarted according to the current manifest. This may take a few moments.</p>
      </>
    ),
  },
  resetDatabase: {
    title: "Reset Database?",
    icon: <Database className="text-destructive" />,
    action: "Reset Database",
    variant: "destructive",
    body: beyondUndo("Warning: This will reset the orchestrator database."),
  },
  resetCache: {
    title: "Reset Cache?",
    icon: <HardDrive className="text-blue-600" />,
    action: "Reset Cache",
    actionClassName: "bg-blue-600 text-white hover:bg-blue-700",
    body: () => <Note tone="blue">This will reset the orchestrator cache.</Note>,
  },
  resetData: {
    title: "Reset All Data?",
    icon: <Trash2 className="text-destructive" />,
    action: "Reset All Data",
    variant: "destructive",
    body: beyondUndo("DANGER: This will reset all orchestrator data."),
  },
};

interface Props {
  asked: SettingsDialog | null;
  facts: DialogFacts;
  onClose: () => void;
  onConfirm: (dialog: SettingsDialog) => void;
}

export function SettingsDialogs({ asked, facts, onClose, onConfirm }: Props) {
  return (Object.keys(LOOKS) as SettingsDialog[]).map((dialog) => {
    const look = LOOKS[dialog];
    return (
      <ConfirmDialog
        key={dialog}
        open={asked === dialog}
        onOpenChange={(open) => !open && onClose()}
        title={
          <span className="flex items-center gap-2 [&>svg]:size-5">
            {look.icon}
            {look.title}
          </span>
        }
        description={<div className="flex flex-col gap-3">{look.body(facts)}</div>}
        actionLabel={look.action}
        actionVariant={look.variant}
        actionClassName={look.actionClassName}
        onAction={() => onConfirm(dialog)}
      />
    );
  });
}
