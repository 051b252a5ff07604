// The head of a service card: the title (the label; a link-styled button that opens the open dialog
// when `onOpen` is given), the name and description under it, and at the right the state badge and
// the card's menu (`children`). `ServiceCardPlaceholder` is an empty card of the same size: what a
// list of many cards draws, out of view, for a card until its turn comes.
import { memo, type ReactNode } from "react";
import type { ServiceState } from "../../api/types";
import { mergeClassNames } from "../../lib/merge-class-names";
import { Badge } from "../ui/badge";
import { cardClassNames, CardHeader } from "../ui/card";
import { stateTint } from "./service-look";

// The card's own look: the rows off screen skip their layout and painting.
export const cardLook = "gap-3 py-4 [contain-intrinsic-size:auto_180px] [content-visibility:auto]";

interface Props {
  name: string;
  label: string;
  description?: string;
  state: ServiceState;
  onOpen?: () => void;
  children?: ReactNode;
}

// Drawn again only when one of its props changes.
export const ServiceCardHeader = memo(function ServiceCardHeader({ name, label, description, state, onOpen, children }: Props) {
  return (
    <CardHeader className="grid-cols-[1fr_auto] px-4">
      <div className="min-w-0">
        {onOpen ? (
          <button type="button" title={`Click to access ${label}`} className="text-left font-semibold text-blue-600 hover:underline" onClick={onOpen}>
            {label}
          </button>
        ) : (
          <h2 className="font-semibold">{label}</h2>
        )}
        <p className="text-sm break-words text-muted-foreground">
          {name} {description && <>• {description}</>}
        </p>
      </div>
      <div className="flex items-center gap-1">
        <Badge variant="outline" className={stateTint(state)}>
          {state.toUpperCase()}
        </Badge>
        {children ?? <span className="size-8" />}
      </div>
    </CardHeader>
  );
});

// The card's element as `Card` draws it, its class list merged once: a list draws hundreds.
const placeholderLook = mergeClassNames(cardClassNames, cardLook, "min-h-[180px]");

export function ServiceCardPlaceholder({ name }: { name: string }) {
  return <div data-slot="card" className={placeholderLook} data-service={name} aria-busy="true" />;
}
