// The dashboard's title with the orchestrator's badge, and the settings and refresh buttons.
import { memo } from "react";
import { RefreshCw, Settings } from "lucide-react";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Tooltip } from "../../components/ui/tooltip";

interface Props {
  running: boolean;
  onSettings: () => void;
  onRefresh: () => void;
}

// Drawn again only when one of its props changes (the dashboard draws again at every change of
// the service list).
export const DashboardHeader = memo(function DashboardHeader({ running, onSettings, onRefresh }: Props) {
  return (
    <header className="flex items-start justify-between gap-4">
      <div>
        <div className="flex items-center gap-3">
          <h1 className="text-3xl font-bold">Corvane</h1>
          <Badge variant="outline" className={running ? "border-green-200 bg-green-100 text-green-800" : "bg-muted text-muted-foreground"}>
            {running ? "RUNNING" : "STOPPED"}
          </Badge>
        </div>
        <p className="text-muted-foreground">Monitor and manage your services</p>
      </div>
      <div className="flex gap-2">
        <Tooltip content="Open Settings" side="bottom">
          <Button variant="outline" size="icon" aria-label="Settings" onClick={onSettings}>
            <Settings />
          </Button>
        </Tooltip>
        <Tooltip content="Refresh all data" side="bottom">
          <Button variant="outline" size="icon" aria-label="Refresh all data" onClick={onRefresh}>
            <RefreshCw />
          </Button>
        </Tooltip>
      </div>
    </header>
  );
});
