// The confirmation before the orchestrator starts.
import { memo } from "react";
import { ConfirmDialog } from "../../components/confirm-dialog/ConfirmDialog";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}

// Drawn again only when one of its props changes (the dashboard draws again at every change of
// the service list).
export const StartOrchestratorDialog = memo(function StartOrchestratorDialog({ open, onOpenChange, onConfirm }: Props) {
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
});
