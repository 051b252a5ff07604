// The toast container and the toast function. Toasts appear at the bottom right, stay four seconds,
// at most three at once, and Alt+T moves the focus to them (the notification component's defaults);
// ordinary toasts take the theme's popover colours and border.
import type { CSSProperties } from "react";
import { Toaster as Notifications } from "sonner";

export { toast } from "sonner";

const colours = {
  "--normal-bg": "hsl(var(--popover))",
  "--normal-text": "hsl(var(--popover-foreground))",
  "--normal-border": "hsl(var(--border))",
} as CSSProperties;

export function Toaster() {
  return <Notifications theme="system" className="toaster group" style={colours} />;
}
