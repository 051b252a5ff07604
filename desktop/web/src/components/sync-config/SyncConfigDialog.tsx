// The sync configuration in a dialog over the dashboard: a modal box of medium width on a dimmed
// backdrop with a close button; the close button, Escape and a click outside close it, each
// reported through `onOpenChange(false)`. Its content is made anew at every opening, so a closed
// dialog always opens again at its start.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";

export interface SyncConfigDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSuccess?: () => void;
  apiServer?: string;
}

export function SyncConfigDialog({ open, onOpenChange }: SyncConfigDialogProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-background p-6 shadow-lg">
          <div className="flex flex-col gap-2">
            <Dialog.Title className="text-lg font-semibold">Sign In</Dialog.Title>
            <Dialog.Description className="text-sm text-muted-foreground">Sign in to configure sync for this device</Dialog.Description>
          </div>
          <Dialog.Close className="absolute top-4 right-4 rounded-sm opacity-70 hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none">
            <X className="size-4" />
            <span className="sr-only">Close</span>
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
