// A hover tooltip: `content` shows above its one child while the pointer rests on it or it has the
// focus. `dark` draws it light on dark with a small pointer; otherwise in the popover's colours.
//
// With `lazy` (for a tooltip repeated in every item of a long list), the tooltip's own parts are
// made only when the pointer first moves over the child or the child first takes the focus; until
// then the child is drawn alone. The child is then drawn again within them and the tooltip goes on
// from that move or that focus as if it had been there all along: the pointer's rest opens it
// after the same delay, the focus opens it at once, a press first keeps it closed.
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import { Slot } from "@radix-ui/react-slot";
import { type ReactNode, useLayoutEffect, useRef, useState } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";

interface Props {
  content: ReactNode;
  children: ReactNode;
  dark?: boolean;
  side?: "top" | "bottom";
  lazy?: boolean;
}

// What first reached a lazy tooltip's child.
type Wake = { by: "pointer"; pointerType: string } | { by: "focus"; focused: boolean } | { by: "press" };

export function Tooltip({ lazy = false, ...props }: Props) {
  const [wake, setWake] = useState<Wake | null>(null);
  if (lazy && !wake) return <Sleeping onWake={setWake}>{props.children}</Sleeping>;
  return <Made {...props} wake={wake} />;
}

function Sleeping({ children, onWake }: { children: ReactNode; onWake: (wake: Wake) => void }) {
  // A focus that comes with a press (until the press ends) leaves the tooltip closed.
  const pressed = useRef(false);
  return (
    <Slot
      onPointerMove={(event) => {
        if (event.pointerType !== "touch") onWake({ by: "pointer", pointerType: event.pointerType });
      }}
      onPointerDown={() => {
        pressed.current = true;
        document.addEventListener("pointerup", () => (pressed.current = false), { once: true });
      }}
      onFocus={(event) => onWake(pressed.current ? { by: "press" } : { by: "focus", focused: event.currentTarget === document.activeElement })}
    >
      {children}
    </Slot>
  );
}

function Made({ content, children, dark = false, side = "top", wake }: Omit<Props, "lazy"> & { wake: Wake | null }) {
  const trigger = useRef<HTMLButtonElement>(null);
  // The child drawn again takes over what reached the one before it: the focus, or the pointer's
  // move (given to it again, so that the tooltip's delay starts from there).
  useLayoutEffect(() => {
    const element = trigger.current;
    if (!element || !wake) return;
    if (wake.by === "focus" && wake.focused) element.focus();
    if (wake.by === "pointer" && typeof PointerEvent === "function") {
      element.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, pointerType: wake.pointerType }));
    }
  }, [wake]);
  return (
    <TooltipPrimitive.Provider delayDuration={200}>
      <TooltipPrimitive.Root defaultOpen={wake?.by === "focus"}>
        <TooltipPrimitive.Trigger asChild ref={trigger}>
          {children}
        </TooltipPrimitive.Trigger>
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
