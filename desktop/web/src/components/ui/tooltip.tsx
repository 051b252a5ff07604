// A hover tooltip: `content` shows above its one child while the pointer rests on it or it has the
// focus. `dark` draws it light on dark with a small pointer; otherwise in the popover's colours.
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import type { ReactNode } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";

interface Props {
  content: ReactNode;
  children: ReactNode;
  dark?: boolean;
  side?: "top" | "bottom";
}

export function Tooltip({ content, children, dark = false, side = "top" }: Props) {
  return (
    <TooltipPrimitive.Provider delayDuration={200}>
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
    </TooltipPrimitive.Provider>
  );
}
