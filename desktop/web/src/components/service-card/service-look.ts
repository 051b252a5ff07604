// How a service's state and health are drawn on its card.
import type { HealthInfo, ServiceState } from "../../api/types";

const STATE_TINTS: Record<ServiceState, string> = {
  Running: "border-green-200 bg-green-100 text-green-800",
  Stopped: "border-gray-200 bg-gray-100 text-gray-800",
  Failed: "border-red-200 bg-red-100 text-red-800",
  Downloading: "border-cyan-200 bg-cyan-100 text-cyan-800",
  Starting: "border-blue-200 bg-blue-100 text-blue-800",
  Stopping: "border-yellow-200 bg-yellow-100 text-yellow-800",
};

export function stateTint(state: string): string {
  return STATE_TINTS[state as ServiceState] ?? STATE_TINTS.Stopped;
}

export function healthLook(health: Pick<HealthInfo, "status" | "status_reason">): { text: string; colour: string } {
  if (health.status === "healthy") return { text: "Healthy", colour: "text-green-600" };
  if (health.status === "unhealthy") return { text: `Unhealthy: ${health.status_reason ?? ""}`, colour: "text-red-600" };
  return { text: "Unknown", colour: "text-gray-500" };
}

export type Confirmation = "start" | "stop" | "restart";

export function confirmationTexts(type: Confirmation, label: string): { title: string; body: string; action: string } {
  switch (type) {
    case "start":
      return {
        title: `Start ${label}?`,
        body: `Are you sure you want to start the ${label} service? This will initialize the service and make it available.`,
        action: "Start Service",
      };
    case "stop":
      return {
        title: `Stop ${label}?`,
        body: `Are you sure you want to stop the ${label} service? This will terminate the running process and make the service unavailable.`,
        action: "Stop Service",
      };
    case "restart":
      return {
        title: `Restart ${label}?`,
        body: `Are you sure you want to restart the ${label} service? This will stop and then start the service, causing a brief interruption.`,
        action: "Restart Service",
      };
  }
}
