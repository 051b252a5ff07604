// @vitest-environment happy-dom
// What a card draws again when its service's record changes: a change of health (new check times
// at every check, or another status) draws again only the health's text and icon, never the
// card's head, its menu or the health's tooltip; a change of state draws the head and the menu.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { HealthInfo, ServiceInstance } from "../../api/types";
import { inSeconds, service } from "../../testing/services";
import { TooltipProvider } from "../ui/tooltip";
import { ServiceCard } from "./ServiceCard";

// Each mocked module is the real one with one component wrapped to count its drawings.
const { draws, counting } = vi.hoisted(() => {
  const draws = { menu: 0, tooltip: 0, badge: 0 };
  type Component = (props: never) => unknown;
  const counting = <M extends Record<string, unknown>>(module: M, name: keyof M & string, key: keyof typeof draws): M => {
    const real = module[name] as Component;
    return { ...module, [name]: (props: never) => (draws[key]++, real(props)) };
  };
  return { draws, counting };
});
vi.mock("../ui/tooltip", async (original) => counting(await original<typeof import("../ui/tooltip")>(), "Tooltip", "tooltip"));
vi.mock("../ui/dropdown-menu", async (original) => counting(await original<typeof import("../ui/dropdown-menu")>(), "DropdownMenu", "menu"));
vi.mock("../ui/badge", async (original) => counting(await original<typeof import("../ui/badge")>(), "Badge", "badge"));

afterEach(cleanup);

const onStop = async () => {};
const onCheckHealth = () => {};
const healthy = (nextCheck: number): HealthInfo => ({ status: "healthy", consecutive_failures: 0, last_check: inSeconds(nextCheck - 10), next_check: inSeconds(nextCheck) });

it.each<[string, Partial<ServiceInstance["status"]>, string, { menu: boolean; tooltip: boolean; badge: boolean }]>([
  ["new check times", { health: healthy(20) }, "Healthy", { menu: false, tooltip: false, badge: false }],
  ["unhealthy", { health: { ...healthy(20), status: "unhealthy", status_reason: "connection refused", consecutive_failures: 1 } }, "Unhealthy: connection refused", { menu: false, tooltip: false, badge: false }],
  ["stopped", { state: "Stopped", pid: null, health: healthy(10) }, "Healthy", { menu: true, tooltip: false, badge: true }],
])("a record with %s draws again only what it changes", (_case, status, text, again) => {
  const card = (record: ServiceInstance) => (
    <TooltipProvider>
      <ServiceCard service={record} onStop={onStop} onCheckHealth={onCheckHealth} />
    </TooltipProvider>
  );
  const { rerender } = render(card(service("api", { port: 9000, status: { health: healthy(10) } })));
  const before = { ...draws };
  rerender(card(service("api", { port: 9000, status })));
  expect(screen.getByText(text)).toBeTruthy();
  expect({ menu: draws.menu > before.menu, tooltip: draws.tooltip > before.tooltip, badge: draws.badge > before.badge }).toEqual(again);
});
