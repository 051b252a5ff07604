// The shared card and its slots: each draws one block element marked with its data-slot, merges
// extra class names after its own and passes every other property on.
import type { ComponentProps } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";

type DivProps = ComponentProps<"div">;

// The card's own class names, before those given.
export const cardClassNames = "flex flex-col gap-6 rounded-xl border bg-card py-6 text-card-foreground shadow-sm";

export function Card({ className, ...props }: DivProps) {
  return (
    <div
      data-slot="card"
      className={mergeClassNames(cardClassNames, className)}
      {...props}
    />
  );
}

export function CardHeader({ className, ...props }: DivProps) {
  return (
    <div
      data-slot="card-header"
      className={mergeClassNames("grid auto-rows-min items-start gap-1.5 px-6 has-data-[slot=card-action]:grid-cols-[1fr_auto]", className)}
      {...props}
    />
  );
}

export function CardTitle({ className, ...props }: DivProps) {
  return <div data-slot="card-title" className={mergeClassNames("leading-none font-semibold", className)} {...props} />;
}

export function CardDescription({ className, ...props }: DivProps) {
  return <div data-slot="card-description" className={mergeClassNames("text-sm text-muted-foreground", className)} {...props} />;
}

export function CardContent({ className, ...props }: DivProps) {
  return <div data-slot="card-content" className={mergeClassNames("px-6", className)} {...props} />;
}
