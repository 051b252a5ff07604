// A selector of one value from a list of options, drawn as a button that opens the list.
// `options` holds the values with their texts; a `null` entry draws a separator. The open list lies
// in the page's main landmark, and what it hides is inert while it is open (popup-frame.ts).
import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { holdInert, popupContainer } from "./popup-frame";

export interface SelectOption {
  value: string;
  label: string;
}

interface Props {
  value: string;
  onValueChange: (value: string) => void;
  options: readonly (SelectOption | null)[];
  placeholder?: string;
  className?: string;
  "aria-label"?: string;
}

export function Select({ value, onValueChange, options, placeholder, className, ...rest }: Props) {
  const [open, setOpen] = useState(false);
  const release = useRef<(() => void) | null>(null);
  const giveBack = () => {
    release.current?.();
    release.current = null;
  };
  useEffect(() => {
    if (!open) return;
    release.current = holdInert();
    return giveBack;
  }, [open]);
  const onOpenChange = (next: boolean) => {
    if (!next) giveBack(); // before the focus goes back to the trigger
    setOpen(next);
  };

  return (
    <SelectPrimitive.Root value={value} onValueChange={onValueChange} open={open} onOpenChange={onOpenChange}>
      <SelectPrimitive.Trigger
        aria-label={rest["aria-label"]}
        className={mergeClassNames(
          "flex h-9 items-center justify-between gap-2 rounded-md border border-input bg-background px-3 py-2 text-sm shadow-xs outline-none",
          "focus-visible:ring-[3px] focus-visible:ring-ring/50",
          className,
        )}
      >
        <SelectPrimitive.Value placeholder={placeholder} />
        <SelectPrimitive.Icon asChild>
          <ChevronDown className="size-4 opacity-50" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal container={popupContainer()}>
        <SelectPrimitive.Content position="popper" sideOffset={4} className="z-50 min-w-[var(--radix-select-trigger-width)] rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <SelectPrimitive.Viewport>
            {options.map((option, index) =>
              option === null ? (
                <SelectPrimitive.Separator key={`separator-${index}`} className="-mx-1 my-1 h-px bg-border" />
              ) : (
                <SelectPrimitive.Item
                  key={option.value}
                  value={option.value}
                  className="relative flex cursor-default select-none items-center rounded-sm py-1.5 pr-8 pl-2 text-sm outline-none focus:bg-accent"
                >
                  <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
                  <SelectPrimitive.ItemIndicator className="absolute right-2">
                    <Check className="size-4" />
                  </SelectPrimitive.ItemIndicator>
                </SelectPrimitive.Item>
              ),
            )}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
