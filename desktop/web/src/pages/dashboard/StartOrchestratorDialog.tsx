// The confirmation before the orchestrator starts.
import { ConfirmDialog } from "../../components/confirm-dialog/ConfirmDialog";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}

export function StartOrchestratorDialog({ open, onOpenChange, onConfirm }: Props) {
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Start Orchestrator?"
      description="This will start the orchestrator and begin managing all configured services. Services will be started according to the current manifest configuration."
      actionLabel="Start Orchestrator"
      onAction={onConfirm}
    />
  );
}
