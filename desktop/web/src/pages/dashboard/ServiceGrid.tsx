// The grid of the shown services' cards: one column, two from the medium window width and three
// from the large one. The service named "replid" gets the sync card, every other one the service
// card. The first cards, as many as the window can show, are drawn whole at once; the others are
// empty cards of the same size until their turn comes, right after the first drawing:
// `WHOLE_BATCH` more each task, each batch in a task of its own after the one before was drawn,
// so that a long list draws at once what is in view and the rest without holding the page.
import { memo, useEffect, useState } from "react";
import type { ServiceInstance } from "../../api/types";
import { ServiceCard, type ServiceCardProps } from "../../components/service-card/ServiceCard";
import { ServiceCardPlaceholder } from "../../components/service-card/ServiceCardHeader";
import { SYNC_SERVICE } from "../../components/sync-status/sync-settings";
import { SyncStatusCard } from "../../components/sync-status/SyncStatusCard";

type CardActions = Pick<ServiceCardProps, "lanIp" | "onStart" | "onStop" | "onRestart" | "onCheckHealth" | "onViewLogs">;

// The smallest card's height and the gap under it, and the least height of the page above the
// grid (its margin, the header and the search row), in pixels.
const CARD_PITCH = 180 + 16;
const ABOVE_GRID = 140;
const WHOLE_BATCH = 64;

// How many cards a window of this size shows at most at the top of the page: the grid's columns at
// its width (the breakpoints of the grid's classes) times the rows of the smallest card that the
// height under the page's head holds, a row cut by the window's edge included.
export function cardsInView(view: Pick<Window, "innerHeight" | "matchMedia">): number {
  const wide = (width: string) => view.matchMedia(`(min-width: ${width})`).matches;
  const columns = wide("64rem") ? 3 : wide("48rem") ? 2 : 1;
  return columns * Math.max(1, Math.ceil((view.innerHeight - ABOVE_GRID) / CARD_PITCH));
}

const GridCard = memo(function GridCard({ whole, service, ...actions }: { whole: boolean; service: ServiceInstance } & CardActions) {
  if (!whole) return <ServiceCardPlaceholder name={service.name} />;
  const Card = service.name === SYNC_SERVICE ? SyncStatusCard : ServiceCard;
  return <Card service={service} {...actions} />;
});

export function ServiceGrid({ services, ...actions }: { services: readonly ServiceInstance[] } & CardActions) {
  // The number of cards drawn whole, from the first: those in view at the first drawing, then a
  // batch more at each task; once every card is, all are for good (a card added later, or moved
  // down by one added before it, is drawn whole at once).
  const all = (count: number) => (count >= services.length ? Number.POSITIVE_INFINITY : count);
  const [whole, setWhole] = useState(() => all(cardsInView(window)));
  const waiting = whole !== Number.POSITIVE_INFINITY;
  useEffect(() => {
    if (!waiting) return;
    const next = setTimeout(() => setWhole((count) => all(count + WHOLE_BATCH)), 0);
    return () => clearTimeout(next);
  });
  return (
    <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
      {services.map((service, index) => (
        <GridCard key={service.name} whole={index < whole} service={service} {...actions} />
      ))}
    </div>
  );
}
