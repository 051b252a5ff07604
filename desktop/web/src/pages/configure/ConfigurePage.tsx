// The sync configuration page: one card in the middle of the window that runs the sync
// configuration flow from the default API server address and returns to the dashboard once the
// settings are stored. It has no other way out.
import { useNavigate } from "@tanstack/react-router";
import { SyncConfigStepBody, SyncConfigTitle, STEP_TEXTS } from "../../components/sync-config/SyncConfigSteps";
import { useSyncConfigFlow } from "../../components/sync-config/use-sync-config-flow";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";
import { DEFAULT_API_SERVER } from "../../settings";

export function ConfigurePage() {
  const navigate = useNavigate();
  const flow = useSyncConfigFlow({ apiServer: DEFAULT_API_SERVER, onConfigured: () => void navigate({ to: "/" }) });
  return (
    <div className="flex flex-1 items-center justify-center p-4">
      <Card className="w-full max-w-[28rem]">
        <CardHeader>
          <CardTitle>
            {/* The page's one heading of the first level, in the card title's own look. */}
            <h1>
              <SyncConfigTitle flow={flow} />
            </h1>
          </CardTitle>
          <CardDescription>{STEP_TEXTS[flow.step].description}</CardDescription>
        </CardHeader>
        <CardContent>
          <SyncConfigStepBody flow={flow} />
        </CardContent>
      </Card>
    </div>
  );
}
