// The modal frames of the front end: a dimmed backdrop over the whole page and the content over it,
// drawn at the end of the page's body. Every closing is reported through `onOpenChange(false)`.
//
// - `ModalDialog`: a dialog with a close button (a cross labelled "Close") at its top right; the
//   close button, Escape and a click on the backdrop close it.
// - `ModalAlert`: an alert dialog for a confirmation, closed by its own buttons (`AlertCancel`,
//   `AlertAction`) and by Escape, not by a click outside; the focus starts on its cancel button.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { CSSProperties, ReactNode } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";

const backdrop = "fixed inset-0 z-50 bg-black/50";

// The look of a box centred in the window, at most 32 rem wide; callers may widen it.
export const centredBox =
  "fixed top-1/2 left-1/2 z-50 grid max-h-[calc(100%-2rem)] w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 overflow-y-auto rounded-lg border bg-background p-6 shadow-lg";

interface FrameProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  className?: string;
  children: ReactNode;
}

interface ModalDialogProps extends FrameProps {
  style?: CSSProperties;
  // The content box's data-slot.
  slot?: string;
  // The content has no description of its own (a `DialogDescription`).
  undescribed?: boolean;
}

export function ModalDialog({ open, onOpenChange, className, style, slot, undescribed = false, children }: ModalDialogProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay data-slot="backdrop" className={backdrop} />
        <Dialog.Content className={className} style={style} data-slot={slot} {...(undescribed ? { "aria-describedby": undefined } : {})}>
          {children}
          <Dialog.Close className="absolute top-4 right-4 rounded-sm opacity-70 hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none">
            <X className="size-4" />
            <span className="sr-only">Close</span>
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export const DialogTitle = Dialog.Title;
export const DialogDescription = Dialog.Description;

export function ModalAlert({ open, onOpenChange, className, children }: FrameProps) {
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay data-slot="backdrop" className={backdrop} />
        <AlertDialog.Content className={mergeClassNames(centredBox, className)}>{children}</AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export const AlertTitle = AlertDialog.Title;
export const AlertDescription = AlertDialog.Description;
export const AlertCancel = AlertDialog.Cancel;
export const AlertAction = AlertDialog.Action;
