// The grid of the shown services' cards: one column, two from the medium window width and three
// from the large one. The service named "replid" gets the sync card, every other one the service
// card. The first cards (more than a large window shows) are drawn whole at once; each of the
// others shows its head alone until its turn comes, right after the first drawing.
import { memo } from "react";
import type { ServiceInstance } from "../../api/types";
import { ServiceCard, type ServiceCardProps } from "../../components/service-card/ServiceCard";
import { ServiceCardPlaceholder } from "../../components/service-card/ServiceCardHeader";
import { SYNC_SERVICE } from "../../components/sync-status/sync-settings";
import { SyncStatusCard } from "../../components/sync-status/SyncStatusCard";
import { DEFERRED_BATCH, useDeferred } from "../../lib/use-deferred";

type CardActions = Pick<ServiceCardProps, "lanIp" | "onStart" | "onStop" | "onRestart" | "onCheckHealth" | "onViewLogs">;

const GridCard = memo(function GridCard({ eager, service, ...actions }: { eager: boolean; service: ServiceInstance } & CardActions) {
  const whole = useDeferred(eager);
  if (!whole) return <ServiceCardPlaceholder service={service} />;
  const Card = service.name === SYNC_SERVICE ? SyncStatusCard : ServiceCard;
  return <Card service={service} {...actions} />;
});

export function ServiceGrid({ services, ...actions }: { services: readonly ServiceInstance[] } & CardActions) {
  return (
    <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
      {services.map((service, index) => (
        <GridCard key={service.name} eager={index < DEFERRED_BATCH} service={service} {...actions} />
      ))}
    </div>
  );
}
