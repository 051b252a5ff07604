// The dropdown menu: a trigger and a list of entries that opens beside it. Entries run their action
// on choice and close the menu; a disabled entry can't be chosen. The open menu lies in the page's
// main landmark (popup-frame.ts).
import * as Menu from "@radix-ui/react-dropdown-menu";
import type { ComponentProps, ReactNode } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { popupContainer } from "./popup-frame";

export const DropdownMenu = Menu.Root;
export const DropdownMenuTrigger = Menu.Trigger;

export function DropdownMenuContent({ className, align = "end", children }: { className?: string; align?: "start" | "end"; children: ReactNode }) {
  return (
    <Menu.Portal container={popupContainer()}>
      <Menu.Content
        align={align}
        sideOffset={4}
        className={mergeClassNames("z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-md", className)}
      >
        {children}
      </Menu.Content>
    </Menu.Portal>
  );
}

export function DropdownMenuItem({ className, ...props }: ComponentProps<typeof Menu.Item>) {
  return (
    <Menu.Item
      className={mergeClassNames(
        "flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none",
        "focus:bg-accent data-[disabled]:pointer-events-none data-[disabled]:opacity-50 [&_svg]:size-4",
        className,
      )}
      {...props}
    />
  );
}

export function DropdownMenuSeparator() {
  return <Menu.Separator className="-mx-1 my-1 h-px bg-border" />;
}
