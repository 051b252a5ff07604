// The card shown when no service passes the search and the filter: while the orchestrator runs,
// what to change; otherwise the way to start it.
import { Play } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Card, CardContent } from "../../components/ui/card";

interface Props {
  running: boolean;
  search: string;
  filter: string;
  starting: boolean;
  onClearSearch: () => void;
  onShowAll: () => void;
  onStartOrchestrator: () => void;
}

export function EmptyServices({ running, search, filter, starting, onClearSearch, onShowAll, onStartOrchestrator }: Props) {
  return (
    <Card>
      <CardContent className="flex flex-col items-center gap-3 py-8 text-center text-muted-foreground">
        {running ? (
          <>
            <p>No services match your current filters.</p>
            {search && <p className="text-sm">Try adjusting your search term: &quot;{search}&quot;</p>}
            {filter !== "all" && <p className="text-sm">or change the status filter from &quot;{filter}&quot;</p>}
            <div className="flex gap-2">
              {search && (
                <Button variant="outline" size="sm" onClick={onClearSearch}>
                  Clear Search
                </Button>
              )}
              {filter !== "all" && (
                <Button variant="outline" size="sm" onClick={onShowAll}>
                  Show All Services
                </Button>
              )}
            </div>
          </>
        ) : (
          <>
            <p>Start the orchestrator to see your services.</p>
            <Button size="lg" disabled={starting} onClick={onStartOrchestrator}>
              <Play />
              {starting ? "Starting..." : "Start Orchestrator"}
            </Button>
          </>
        )}
      </CardContent>
    </Card>
  );
}
