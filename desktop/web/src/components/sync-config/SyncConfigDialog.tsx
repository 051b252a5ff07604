// The sync configuration flow in a dialog over the dashboard: a modal box of medium width on a
// dimmed backdrop with a close button; the close button, Escape and a click outside close it, each
// reported through `onOpenChange(false)`. Its content is made anew at every opening, so a closed
// dialog always opens again at "login" with the `apiServer` address (default: the hosted API's).
// Beside the four sync settings it stores the five field-encryption settings, each with the page's
// field-encryption key. On success it closes itself, then calls `onSuccess`; a call under way when
// the dialog closes still finishes, with its notifications and its `onSuccess`.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { DEFAULT_API_SERVER, fieldEncryptionKey } from "../../settings";
import { ENCRYPTION_ENV_KEYS } from "../service-card/secret-mask";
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
        <Dialog.Title className="text-lg font-semibold">
          <SyncConfigTitle flow={flow} />
        </Dialog.Title>
        <Dialog.Description className="text-sm text-muted-foreground">{STEP_TEXTS[flow.step].description}</Dialog.Description>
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
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 grid max-h-[calc(100%-2rem)] w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 overflow-y-auto rounded-lg border bg-background p-6 shadow-lg">
          <DialogFlow apiServer={apiServer} onConfigured={onConfigured} />
          <Dialog.Close className="absolute top-4 right-4 rounded-sm opacity-70 hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none">
            <X className="size-4" />
            <span className="sr-only">Close</span>
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
