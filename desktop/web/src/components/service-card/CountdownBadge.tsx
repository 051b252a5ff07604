// `useCountdown` keeps the countdown to a target time current: computed at every drawing, and
// drawn again at every tick of the page's one clock while there is a target. `CountdownBadge` draws
// it as a badge whose tint says how urgent it is (overdue: red and pulsing; under a minute: orange;
// under five minutes: yellow; else blue in the given `variant`), or nothing without a target. Only
// the badge redraws at each tick.
import { memo } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { useSecondClock } from "../../lib/use-second-clock";
import { Badge, type BadgeVariant } from "../ui/badge";
import { type Countdown, countdownTo } from "./durations";

export function useCountdown(targetTime: string | null | undefined): Countdown {
  useSecondClock(!!targetTime);
  return countdownTo(targetTime);
}

export function urgency(countdown: Countdown, variant: BadgeVariant): { variant: BadgeVariant; tint: string } {
  if (countdown.isOverdue) return { variant: "destructive", tint: "animate-pulse bg-red-600 text-white" };
  if (countdown.seconds < 60) return { variant: "destructive", tint: "bg-orange-500 text-white" };
  if (countdown.seconds < 300) return { variant: "secondary", tint: "bg-yellow-400 text-yellow-950" };
  return { variant, tint: "border-blue-200 bg-blue-50 text-blue-700" };
}

interface Props {
  targetTime?: string | null;
  className?: string;
  variant?: BadgeVariant;
}

export const CountdownBadge = memo(function CountdownBadge({ targetTime, className, variant = "outline" }: Props) {
  const countdown = useCountdown(targetTime);
  if (!targetTime || countdown.display === "N/A") return null;
  const look = urgency(countdown, variant);
  return (
    <Badge variant={look.variant} data-variant={look.variant} className={mergeClassNames("font-mono tabular-nums", look.tint, className)}>
      {countdown.display}
    </Badge>
  );
});
