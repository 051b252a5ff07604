// @vitest-environment happy-dom
// What a card draws again when its service's record changes: a change of health (new check times
// at every check, or another status) draws again only the health's text and icon, never the
// card's face (its content block), its head, its menu or the health's tooltip; a change of state
// draws the face, the head and the menu. A card makes its menu and its tooltips only when they are
// first reached: the test points at the menu's button first.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { HealthInfo, ServiceInstance } from "../../api/types";
import { inSeconds, service } from "../../testing/services";
import { TooltipProvider } from "../ui/tooltip";
import { ServiceCard } from "./ServiceCard";

// Each mocked module is the real one with one component wrapped to count its drawings.
const { draws, counting } = vi.hoisted(() => {
  const draws = { menu: 0, tooltip: 0, badge: 0, face: 0, tip: 0 };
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
vi.mock("../ui/card", async (original) => counting(await original<typeof import("../ui/card")>(), "CardContent", "face"));
vi.mock("@radix-ui/react-tooltip", async (original) => counting(await original<typeof import("@radix-ui/react-tooltip")>(), "Root", "tip"));

afterEach(cleanup);

const onStop = async () => {};
const onCheckHealth = () => {};
const healthy = (nextCheck: number): HealthInfo => ({ status: "healthy", consecutive_failures: 0, last_check: inSeconds(nextCheck - 10), next_check: inSeconds(nextCheck) });
const card = (record: ServiceInstance) => (
  <TooltipProvider>
    <ServiceCard service={record} onStop={onStop} onCheckHealth={onCheckHealth} />
  </TooltipProvider>
);

it("makes its menu and the health's tooltip only when they are first reached", () => {
  const before = { ...draws };
  render(card(service("api", { port: 9000, status: { health: healthy(10) } })));
  expect([draws.menu, draws.tip]).toEqual([before.menu, before.tip]);
  fireEvent.pointerEnter(screen.getByRole("button", { name: "Service actions" }));
  fireEvent.focus(screen.getByText(/^Health:/));
  expect([draws.menu > before.menu, draws.tip > before.tip]).toEqual([true, true]);
  expect(screen.getByRole("button", { name: "Service actions" }).getAttribute("aria-expanded")).toBe("false");
});

it.each<[string, Partial<ServiceInstance["status"]>, string, { menu: boolean; tooltip: boolean; badge: boolean; face: boolean }]>([
  ["new check times", { health: healthy(20) }, "Healthy", { menu: false, tooltip: false, badge: false, face: false }],
  ["unhealthy", { health: { ...healthy(20), status: "unhealthy", status_reason: "connection refused", consecutive_failures: 1 } }, "Unhealthy: connection refused", { menu: false, tooltip: false, badge: false, face: false }],
  ["stopped", { state: "Stopped", pid: null, health: healthy(10) }, "Healthy", { menu: true, tooltip: false, badge: true, face: true }],
])("a record with %s draws again only what it changes", (_case, status, text, again) => {
  const { rerender } = render(card(service("api", { port: 9000, status: { health: healthy(10) } })));
  const unmade = draws.menu;
  fireEvent.pointerEnter(screen.getByRole("button", { name: "Service actions" }));
  expect(draws.menu).toBeGreaterThan(unmade);
  const before = { ...draws };
  rerender(card(service("api", { port: 9000, status })));
  expect(screen.getByText(text)).toBeTruthy();
  expect({ menu: draws.menu > before.menu, tooltip: draws.tooltip > before.tooltip, badge: draws.badge > before.badge, face: draws.face > before.face }).toEqual(again);
});
