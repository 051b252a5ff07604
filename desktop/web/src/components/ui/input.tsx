// The single-line text field: full width, small, bordered, with a focus ring; dimmed and inert when
// disabled; a destructive border when marked invalid (aria-invalid).
import type { ComponentProps } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";

export function Input({ className, type = "text", ...props }: ComponentProps<"input">) {
  return (
    <input
      type={type}
      data-slot="input"
      className={mergeClassNames(
        "flex h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 py-1 text-sm shadow-xs outline-none",
        "placeholder:text-muted-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50",
        "disabled:pointer-events-none disabled:cursor-not-allowed disabled:opacity-50 aria-invalid:border-destructive",
        className,
      )}
      {...props}
    />
  );
}
