// The danger zone: the orchestrator's controls as its state allows (stop and restart while it runs,
// else start) and the three resets, offered only while it does not run. Each button asks for its
// confirmation through `onAsk`; the zone holds no state.
import { AlertTriangle, Database, HardDrive, Play, RefreshCw, Square, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { Button, type ButtonProps } from "../../components/ui/button";
import type { OrchestratorOperation } from "../../lib/orchestrator-operations";
import { SettingsSection } from "./SettingsSection";

interface Props {
  running: boolean;
  onAsk: (operation: OrchestratorOperation) => void;
}

interface Control {
  operation: OrchestratorOperation;
  label: string;
  icon: ReactNode;
  variant: ButtonProps["variant"];
  className?: string;
}

const RUNNING_CONTROLS: Control[] = [
  { operation: "stop", label: "Stop Orchestrator", icon: <Square />, variant: "destructive" },
  {
    operation: "restart",
    label: "Restart Orchestrator",
    icon: <RefreshCw />,
    variant: "outline",
    className: "border-amber-500 text-amber-700 hover:bg-amber-50 hover:text-amber-800",
  },
];
const STOPPED_CONTROLS: Control[] = [{ operation: "start", label: "Start Orchestrator", icon: <Play />, variant: "default" }];
const RESETS: Control[] = [
  { operation: "resetCache", label: "Reset Cache", icon: <HardDrive />, variant: "outline", className: "text-blue-700 hover:text-blue-800" },
  { operation: "resetDatabase", label: "Reset Database", icon: <Database />, variant: "outline", className: "text-destructive hover:text-destructive" },
  {
    operation: "resetData",
    label: "Reset All Data",
    icon: <Trash2 />,
    variant: "outline",
    className: "col-span-2 text-destructive hover:text-destructive",
  },
];

function ControlButton({ control, disabled, onAsk }: { control: Control; disabled?: boolean; onAsk: Props["onAsk"] }) {
  return (
    <Button variant={control.variant} className={control.className} disabled={disabled} onClick={() => onAsk(control.operation)}>
      {control.icon}
      {control.label}
    </Button>
  );
}

export function DangerZone({ running, onAsk }: Props) {
  const controls = running ? RUNNING_CONTROLS : STOPPED_CONTROLS;
  return (
    <SettingsSection
      icon={<AlertTriangle />}
      title="Danger Zone"
      subtitle="Critical orchestrator controls - use with caution"
      titleClassName="text-destructive"
      cardClassName="border-destructive/40"
    >
      <div className="flex flex-col gap-3">
        <h3 className="font-medium">Orchestrator Control</h3>
        <p className="text-sm text-muted-foreground">
          {running
            ? "Stop the orchestrator and all running services. This will terminate all active processes."
            : "Start the orchestrator to begin managing services according to the current manifest."}
        </p>
        <div className="flex flex-wrap gap-2">
          {controls.map((control) => (
            <ControlButton key={control.operation} control={control} onAsk={onAsk} />
          ))}
        </div>
      </div>
      <div className="flex flex-col gap-3 border-t pt-4">
        <h3 className="font-medium text-destructive">Reset Operations</h3>
        <p className="text-sm text-muted-foreground">These operations require the orchestrator to be stopped and will permanently remove data.</p>
        <div className="grid grid-cols-2 gap-2">
          {RESETS.map((control) => (
            <ControlButton key={control.operation} control={control} disabled={running} onAsk={onAsk} />
          ))}
        </div>
        {running && <p className="text-sm text-muted-foreground">Stop the orchestrator to access reset operations</p>}
      </div>
    </SettingsSection>
  );
}
