// The sync configuration flow in a dialog over the dashboard: a modal box of medium width on a
// dimmed backdrop with a close button; the close button, Escape and a click outside close it, each
// reported through `onOpenChange(false)`. Its content is made anew at every opening, so a closed
// dialog always opens again at "login" with the `apiServer` address (default: the hosted API's).
// Beside the four sync settings it stores the five field-encryption settings, each with the page's
// field-encryption key. On success it closes itself, then calls `onSuccess`; a call under way when
// the dialog closes still finishes, with its notifications and its `onSuccess`.
import { DEFAULT_API_SERVER, fieldEncryptionKey } from "../../settings";
import { ENCRYPTION_ENV_KEYS } from "../service-card/secret-mask";
import { centredBox, DialogDescription, DialogTitle, ModalDialog } from "../ui/dialog";
import { STEP_TEXTS, SyncConfigStepBody, SyncConfigTitle } from "./SyncConfigSteps";
import { useSyncConfigFlow } from "./use-sync-config-flow";

export interface SyncConfigDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSuccess?: () => void;
  apiServer?: string;
}

function encryptionEnv(): Record<string, string> {
  const key = fieldEncryptionKey();
  return Object.fromEntries(ENCRYPTION_ENV_KEYS.map((name) => [name, key]));
}

function DialogFlow({ apiServer, onConfigured }: { apiServer: string; onConfigured: () => void }) {
  const flow = useSyncConfigFlow({ apiServer, extraEnv: encryptionEnv(), onConfigured });
  return (
    <>
      <div className="flex flex-col gap-2 pr-6">
        <DialogTitle className="text-lg font-semibold">
          <SyncConfigTitle flow={flow} />
        </DialogTitle>
        <DialogDescription className="text-sm text-muted-foreground">{STEP_TEXTS[flow.step].description}</DialogDescription>
      </div>
      <SyncConfigStepBody flow={flow} />
    </>
  );
}

export function SyncConfigDialog({ open, onOpenChange, onSuccess, apiServer = DEFAULT_API_SERVER }: SyncConfigDialogProps) {
  const onConfigured = () => {
    onOpenChange(false);
    onSuccess?.();
  };
  return (
    <ModalDialog open={open} onOpenChange={onOpenChange} className={centredBox}>
      <DialogFlow apiServer={apiServer} onConfigured={onConfigured} />
    </ModalDialog>
  );
}
