// The confirmation dialog: a centred modal box on a dimmed backdrop, at most 32 rem wide (callers
// may widen it), with a title, a description, optional further content and a footer of an outlined
// "Cancel" button, any extra buttons of the caller, and the filled action button in the style the
// caller asks for (`actionClassName` may tint it further). The description may hold block content.
// "Cancel" and the action button both close it, the action button first closing it
// and then running `onAction`. Focus starts on "Cancel"; a click outside does not close it; Escape
// does. Every closing is reported through `onOpenChange(false)`.
import * as Dialog from "@radix-ui/react-dialog";
import { type ReactNode, useRef } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { Button, type ButtonProps } from "../ui/button";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description: ReactNode;
  actionLabel: ReactNode;
  onAction: () => void;
  actionVariant?: ButtonProps["variant"];
  actionClassName?: string;
  // Drawn between the description and the footer.
  children?: ReactNode;
  // Drawn in the footer between "Cancel" and the action button.
  extraButtons?: ReactNode;
  className?: string;
  footerClassName?: string;
}

export function ConfirmDialog(props: Props) {
  const { open, onOpenChange, title, description, actionLabel, onAction, actionVariant = "default", children, extraButtons } = props;
  const cancel = useRef<HTMLButtonElement>(null);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content
          className={mergeClassNames(
            "fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-background p-6 shadow-lg",
            props.className,
          )}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            cancel.current?.focus();
          }}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <div className="flex flex-col gap-2 text-center sm:text-left">
            <Dialog.Title className="text-lg font-semibold">{title}</Dialog.Title>
            <Dialog.Description asChild>
              <div className="text-sm text-muted-foreground">{description}</div>
            </Dialog.Description>
          </div>
          {children}
          <div className={mergeClassNames("flex flex-col-reverse gap-2 sm:flex-row sm:justify-end", props.footerClassName)}>
            <Button ref={cancel} variant="outline" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            {extraButtons}
            <Button
              variant={actionVariant}
              className={props.actionClassName}
              onClick={() => {
                onOpenChange(false);
                onAction();
              }}
            >
              {actionLabel}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
