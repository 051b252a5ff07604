// An alert box (role "alert") with an optional leading icon, a one-line title and a description,
// in the card's colours or in the destructive text colour.
import type { ReactNode } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";

interface Props {
  icon?: ReactNode;
  title?: ReactNode;
  children?: ReactNode;
  variant?: "default" | "destructive";
  className?: string;
}

export function Alert({ icon, title, children, variant = "default", className }: Props) {
  return (
    <div
      role="alert"
      className={mergeClassNames(
        "flex w-full items-start gap-3 rounded-lg border px-4 py-3 text-sm [&>svg]:mt-0.5 [&>svg]:size-4 [&>svg]:shrink-0",
        variant === "destructive" ? "bg-card text-destructive" : "bg-card text-card-foreground",
        className,
      )}
    >
      {icon}
      <div className="grid gap-1">
        {title && <div className="line-clamp-1 font-medium">{title}</div>}
        {children && <div>{children}</div>}
      </div>
    </div>
  );
}
