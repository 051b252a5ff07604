// The footer under every page: the version at the left and, except on the settings page, a link
// to it at the right.
import { Link, useRouterState } from "@tanstack/react-router";
import { Settings } from "lucide-react";
import { FRONTEND_VERSION } from "../settings";

export function Footer() {
  const path = useRouterState({ select: (s) => s.location.pathname });
  return (
    <footer className="border-t bg-muted/50 px-4 py-2 text-sm text-muted-foreground">
      <div className="mx-auto flex max-w-7xl items-center justify-between">
        <span>Corvane v{FRONTEND_VERSION}</span>
        {path !== "/settings" && (
          <Link to="/settings" className="flex items-center gap-1 transition-colors hover:text-foreground">
            <Settings className="size-3.5" />
            Settings
          </Link>
        )}
      </div>
    </footer>
  );
}
