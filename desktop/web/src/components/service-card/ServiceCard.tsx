// The dashboard's card for one service: label, name and description, the state badge, a row of
// details, an expandable section of warnings and the last error, and the menu of actions. It keeps
// only view state; every operation is a callback with the service's name, and a start, stop or
// restart runs only after its confirmation, one at a time per card (a second confirmation while
// one runs is dropped; a failure goes to the console as "Failed to perform action:").
//
// A new record of the service draws the card again cheaply: the card hands the record to the parts
// that show it whole or read its health (`ServiceRecord`), and the facts that the rest shows to its
// face (ServiceCardFace.tsx), which is drawn again only when one of them changes. A health check of
// every service thus draws again, in each card, only the health's text, icon and countdown.
import { type ComponentType, memo } from "react";
import type { ServiceInstance } from "../../api/types";
import { ServiceCardFace } from "./ServiceCardFace";
import { ServiceRecord } from "./ServiceDetails";
import type { UrlOpener } from "./url-opener";

type Icon = ComponentType<{ className?: string }>;

export interface CustomAction {
  label: string;
  icon?: Icon;
  onClick: () => void;
}

export interface ExtraInfo {
  icon: Icon;
  label: string;
  value: string;
  tooltip?: { title: string; items: { label: string; value: string }[] };
}

export interface ServiceCardProps {
  service: ServiceInstance;
  lanIp?: string;
  onStart?: (name: string) => Promise<void>;
  onStop?: (name: string) => Promise<void>;
  onRestart?: (name: string) => Promise<void>;
  onCheckHealth?: (name: string) => void;
  onViewLogs?: (name: string) => void;
  customActions?: readonly CustomAction[];
  extraInfo?: readonly ExtraInfo[];
  // Tests give their own; the page's is chosen when the script loads.
  opener?: UrlOpener;
}

// What the face of a card shows of its record, each a value compared by identity.
export interface CardFacts {
  name: string;
  label: string;
  description?: string;
  type: ServiceInstance["type"];
  port?: number | null;
  attempts?: number;
  state: ServiceInstance["status"]["state"];
  // The start time while the service runs, else null: the uptime's origin.
  uptimeSince: string | null;
  pid?: number | null;
  errorMessage?: string | null;
  hasHealth: boolean;
  // A next health check is known: the health item's tooltip counts down to it.
  healthScheduled: boolean;
  // The failed health checks while no next check is known, else 0.
  healthFailures: number;
  // The restarts made, counted while the service has a restart policy, else 0.
  restartCount: number;
  nextEligible: string | null;
}

function cardFacts(service: ServiceInstance): CardFacts {
  const { status } = service;
  const health = status.health;
  return {
    name: service.name,
    label: service.label,
    description: service.description,
    type: service.type,
    port: service.port,
    attempts: service.restart?.attempts,
    state: status.state,
    uptimeSince: status.state === "Running" ? status.started_at : null,
    pid: status.pid,
    errorMessage: status.error_message,
    hasHealth: !!health,
    healthScheduled: !!health?.next_check,
    healthFailures: health && health.consecutive_failures > 0 && !health.next_check ? health.consecutive_failures : 0,
    restartCount: status.restart && service.restart ? status.restart.count : 0,
    nextEligible: status.restart?.next_eligible ?? null,
  };
}

// Drawn again only when its props change: the list keeps the object of a service that did not.
export const ServiceCard = memo(function ServiceCard({ service, ...rest }: ServiceCardProps) {
  return (
    <ServiceRecord value={service}>
      <ServiceCardFace {...cardFacts(service)} {...rest} />
    </ServiceRecord>
  );
});
