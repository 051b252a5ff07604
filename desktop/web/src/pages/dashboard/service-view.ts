// What the dashboard makes of the service list: the cards to show for a search text and a status
// filter, in their order, and the figures of the status strip.
import type { ServiceInstance } from "../../api/types";

export type StatusFilter = "all" | "running" | "stopped" | "failed" | "starting" | "healthy" | "unhealthy" | "binary" | "static";

export const FILTER_OPTIONS: readonly ({ value: StatusFilter; label: string } | null)[] = [
  { value: "all", label: "All Services" },
  { value: "running", label: "Running" },
  { value: "stopped", label: "Stopped" },
  { value: "failed", label: "Failed" },
  { value: "starting", label: "Starting" },
  { value: "healthy", label: "Healthy" },
  { value: "unhealthy", label: "Unhealthy" },
  null,
  { value: "binary", label: "Services (Binary)" },
  { value: "static", label: "Webapps (Static)" },
];

function matchesSearch(service: ServiceInstance, search: string): boolean {
  const term = search.toLowerCase();
  return [service.name, service.label, service.description].some((text) => typeof text === "string" && text.toLowerCase().includes(term));
}

function matchesFilter(service: ServiceInstance, filter: StatusFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "binary":
    case "static":
      return service.type === filter;
    case "healthy":
    case "unhealthy":
      return service.status.health?.status === filter;
    default:
      return service.status.state.toLowerCase() === filter;
  }
}

// The locale's order of texts, as localeCompare gives it. Made when the script loads, so that the
// first list's sorting does not wait for the locale's collation data.
const localeOrder = new Intl.Collator().compare;

// The services that pass, static ones before binary ones, each kind by name in the locale's order.
export function shownServices(services: readonly ServiceInstance[], search: string, filter: StatusFilter): ServiceInstance[] {
  const rank = (service: ServiceInstance) => (service.type === "static" ? 0 : 1);
  return services
    .filter((service) => (!search || matchesSearch(service, search)) && matchesFilter(service, filter))
    .sort((a, b) => rank(a) - rank(b) || localeOrder(a.name, b.name));
}

export interface StripFigures {
  healthy: number;
  nextHealthCheck: string | null;
  pendingRestarts: number;
  nextRestart: string | null;
}

// The smallest text, compared as text (RFC 3339 texts in UTC sort by time).
const earliest = (times: string[]) => times.reduce<string | null>((min, time) => (min === null || time < min ? time : min), null);

export function stripFigures(services: readonly ServiceInstance[]): StripFigures {
  const checks = services.flatMap((s) => (s.status.health?.next_check ? [s.status.health.next_check] : []));
  const restarts = services.flatMap((s) => (s.status.restart?.next_eligible ? [s.status.restart.next_eligible] : []));
  return {
    healthy: services.filter((s) => s.status.health?.status === "healthy").length,
    nextHealthCheck: earliest(checks),
    pendingRestarts: restarts.length,
    nextRestart: earliest(restarts),
  };
}

// "s" when the number is above 1, else nothing.
export const plural = (n: number) => (n > 1 ? "s" : "");

// The host name of a manifest source that is an HTTP or HTTPS URL; null for a file path or none.
export function sourceHost(source: string | undefined): string | null {
  if (!source || !/^https?:\/\//i.test(source)) return null;
  try {
    return new URL(source).hostname;
  } catch {
    return null;
  }
}
