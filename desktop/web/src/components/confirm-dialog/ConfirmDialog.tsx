// The confirmation dialog: an alert dialog, a centred modal box on a dimmed backdrop, at most 32 rem
// wide (callers may widen it), with a title, a description, optional further content and a footer
// of an outlined "Cancel" button, any extra buttons of the caller, and the filled action button in
// the style the caller asks for (`actionClassName` may tint it further). The description may hold
// block content. "Cancel" and the action button both close it, the action button first closing it
// and then running `onAction`. Focus starts on "Cancel"; a click outside does not close it; Escape
// does. Every closing is reported through `onOpenChange(false)`.
import type { ReactNode } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { Button, type ButtonProps } from "../ui/button";
import { AlertAction, AlertCancel, AlertDescription, AlertTitle, ModalAlert } from "../ui/dialog";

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
  return (
    <ModalAlert open={open} onOpenChange={onOpenChange} className={props.className}>
      <div className="flex flex-col gap-2 text-center sm:text-left">
        <AlertTitle className="text-lg font-semibold">{title}</AlertTitle>
        <AlertDescription asChild>
          <div className="text-sm text-muted-foreground">{description}</div>
        </AlertDescription>
      </div>
      {children}
      <div className={mergeClassNames("flex flex-col-reverse gap-2 sm:flex-row sm:justify-end", props.footerClassName)}>
        <AlertCancel asChild>
          <Button variant="outline">Cancel</Button>
        </AlertCancel>
        {extraButtons}
        <AlertAction asChild>
          <Button
            variant={actionVariant}
            className={props.actionClassName}
            onClick={(event) => {
              // Closed here rather than after the action, so that the action starts on a closed dialog.
              event.preventDefault();
              onOpenChange(false);
              onAction();
            }}
          >
            {actionLabel}
          </Button>
        </AlertAction>
      </div>
    </ModalAlert>
  );
}
