// Hover tooltips. `TooltipProvider`, once around the pages, holds what all tooltips share (the
// pointer's rest of 200 ms before one opens). `Tooltip` shows `content` above its one child while
// the pointer rests on it or it has the keyboard's focus, and Escape closes it; the child must be
// able to take the focus (a button, or an element with a tab stop). `dark` draws it light on dark
// with a small pointer; otherwise in the popover's colours. The tooltip's parts are made when the
// child is first pointed at, focused or pressed (`Armed`): until then the child is drawn alone, as a
// closed tooltip leaves it.
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import type { ReactElement, ReactNode } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { Armed } from "./armed";

export function TooltipProvider({ children }: { children: ReactNode }) {
  return <TooltipPrimitive.Provider delayDuration={200}>{children}</TooltipPrimitive.Provider>;
}

interface Props {
  content: ReactNode;
  children: ReactElement;
  dark?: boolean;
  side?: "top" | "bottom";
}

const closed = { "data-state": "closed" };

export function Tooltip({ children, ...tip }: Props) {
  return (
    <Armed idle={closed} opensOnPress={false} real={(child) => <MadeTooltip {...tip}>{child}</MadeTooltip>}>
      {children}
    </Armed>
  );
}

function MadeTooltip({ content, children, dark = false, side = "top" }: Props) {
  return (
    <TooltipPrimitive.Root>
      <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content
          side={side}
          sideOffset={4}
          className={mergeClassNames(
            "z-50 max-w-xs rounded-md px-3 py-1.5 text-xs shadow-md",
            dark ? "bg-gray-900 text-gray-50" : "border bg-popover text-popover-foreground",
          )}
        >
          {content}
          {dark && <TooltipPrimitive.Arrow className="fill-gray-900" />}
        </TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}

// The look of an element that only carries a tooltip and takes the focus for it.
export const tooltipTarget = "rounded-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";
