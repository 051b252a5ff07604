// The row of details of a service card: port, health (with the next check in its tooltip), uptime,
// PID, the download under way, the card's extra items and the restart count. Each item is a
// component of its own, drawn again only when what it shows changes: a poll that moves only a
// service's check times draws again the health item's text, not the row.
import { Clock, Heart, Loader2, Network, RefreshCw, Server } from "lucide-react";
import { type ComponentProps, type ReactNode, type RefObject, createContext, createElement, memo, useContext, useRef } from "react";
import type { HealthInfo, ServiceInstance } from "../../api/types";
import { mergeClassNames } from "../../lib/merge-class-names";
import { useInView } from "../../lib/use-in-view";
import { useSecondClock } from "../../lib/use-second-clock";
import { spriteIcon } from "../ui/sprite-icon";
import { Tooltip, tooltipTarget } from "../ui/tooltip";
import { CountdownBadge } from "./CountdownBadge";
import { formatUptime } from "./durations";
import type { ExtraInfo } from "./ServiceCard";
import { healthLook } from "./service-look";

// The icons of every card's row, each one shared drawing.
const networkIcon = spriteIcon("Network", Network);
const heartIcon = spriteIcon("Heart", Heart);
const clockIcon = spriteIcon("Clock", Clock);
const serverIcon = spriteIcon("Server", Server);

const itemLook = "inline-flex items-center gap-1 [&>svg]:size-3.5";
const focusableItemLook = mergeClassNames(itemLook, tooltipTarget);

// One item of the details row, as its element itself (a function, not a component: the items of
// hundreds of cards make no part of their own); other properties (a tooltip's trigger handlers, a
// ref) go to its element. An item that carries a tooltip takes the keyboard's focus for it
// (`focusable`).
type ItemProps = { icon: ReactNode; focusable?: boolean; key?: string } & Omit<ComponentProps<"span">, "children">;

function item({ icon, className, focusable = false, ...rest }: ItemProps, ...children: ReactNode[]) {
  const look = focusable ? focusableItemLook : itemLook;
  return createElement("span", { className: className ? mergeClassNames(look, className) : look, tabIndex: focusable ? 0 : undefined, ...rest }, icon, ...children);
}

export const PortItem = memo(function PortItem({ port }: { port: number }) {
  return item({ icon: networkIcon() }, "Port: ", port);
});

// The service's record as the card last received it: the parts of the health item that show the
// health read it here, so that a change of health (new check times at each check) draws again
// those parts only, never the card's face or the item's tooltip around them.
export const ServiceRecord = createContext<ServiceInstance | null>(null);

function useHealth(): HealthInfo {
  const health = useContext(ServiceRecord)?.status.health;
  if (!health) throw new Error("a health item outside its card");
  return health;
}

// The icon in the health's colour: a change of health changes its class only.
function HealthHeart() {
  const { colour } = healthLook(useHealth());
  return heartIcon(`size-3.5 ${colour}`);
}

function HealthText() {
  const look = healthLook(useHealth());
  return <span className={look.colour}>{look.text}</span>;
}

function NextHealthCheck() {
  return <CountdownBadge targetTime={useHealth().next_check} className="border-gray-600 bg-gray-800 text-gray-50" />;
}

const nextCheckTip = (
  <span className="flex items-center gap-2">
    Next health check:
    <NextHealthCheck />
  </span>
);

// The health's text in its colour; while a next check is known (`scheduled`), its countdown is
// the tooltip. What it shows comes from `HealthContext`.
export const HealthItem = memo(function HealthItem({ scheduled }: { scheduled: boolean }) {
  const health = item({ icon: <HealthHeart />, focusable: scheduled }, "Health: ", <HealthText />);
  if (!scheduled) return health;
  return (
    <Tooltip dark content={nextCheckTip}>
      {health}
    </Tooltip>
  );
});

// The uptime text, the time since `since`: a leaf of its own, made again every second on the
// page's one clock while its item (`shown`) is in view or near it, so that the card around it is not
// drawn again and a tick of a long list draws only the texts that can be seen. An item scrolled
// back in is drawn afresh as it comes near.
function Uptime({ since, shown }: { since: string; shown: RefObject<HTMLSpanElement | null> }) {
  useSecondClock(useInView(shown));
  return formatUptime(since);
}

export const UptimeItem = memo(function UptimeItem({ since }: { since: string }) {
  const shown = useRef<HTMLSpanElement>(null);
  return (
    <span className={itemLook} ref={shown}>
      {clockIcon()}
      Up: <Uptime since={since} shown={shown} />
    </span>
  );
});

export const PidItem = memo(function PidItem({ pid }: { pid: number }) {
  return item({ icon: serverIcon() }, "PID: ", pid);
});

export const DownloadingItem = memo(function DownloadingItem() {
  return item({ icon: <Loader2 className="animate-spin text-cyan-600" />, className: "text-cyan-600" }, "Downloading binary...");
});

export const ExtraItems = memo(function ExtraItems({ extraInfo }: { extraInfo: readonly ExtraInfo[] }) {
  return extraInfo.map((info) => {
    const shown = item({ key: info.label, icon: <info.icon />, focusable: !!info.tooltip }, info.label, ": ", info.value);
    if (!info.tooltip) return shown;
    return (
      <Tooltip
        key={info.label}
        dark
        content={
          <span className="grid gap-1">
            <span className="font-semibold">{info.tooltip.title}</span>
            {info.tooltip.items.map((line) => (
              <span key={line.label}>
                {line.label}: <span className="font-mono">{line.value}</span>
              </span>
            ))}
          </span>
        }
      >
        {shown}
      </Tooltip>
    );
  });
});

export const RestartsItem = memo(function RestartsItem({ count, attempts }: { count: number; attempts?: number }) {
  return item({ icon: <RefreshCw /> }, "Restarts: ", count, attempts ? `/${attempts}` : "");
});
