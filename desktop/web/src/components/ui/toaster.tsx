// The toast container and the toast function. Toasts appear at the bottom right, above the footer
// (one line of small text, under 2.5 rem high), so that none covers its "Settings" link, which a
// failure toast may name; they stay four seconds, at most three at once, and Alt+T moves the focus
// to them (the notification component's defaults); ordinary toasts take the theme's popover colours
// and border.
import type { CSSProperties } from "react";
import { Toaster as Notifications } from "sonner";

export { toast } from "sonner";

const colours = {
  "--normal-bg": "hsl(var(--popover))",
  "--normal-text": "hsl(var(--popover-foreground))",
  "--normal-border": "hsl(var(--border))",
} as CSSProperties;

const aboveFooter = { bottom: "3.5rem" };

export function Toaster() {
  return <Notifications theme="system" className="toaster group" style={colours} offset={aboveFooter} mobileOffset={aboveFooter} />;
}
