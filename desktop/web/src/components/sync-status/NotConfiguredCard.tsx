// The sync card's face while the sync service has no sync key: a yellow card that says so and
// offers one action, configuring it. It has no menu of actions.
import { CircleAlert, Settings } from "lucide-react";
import type { ServiceInstance } from "../../api/types";
import { Badge } from "../ui/badge";
import { Button } from "../ui/button";
import { Card, CardContent, CardHeader } from "../ui/card";

interface Props {
  service: ServiceInstance;
  onConfigure: () => void;
}

export function NotConfiguredCard({ service, onConfigure }: Props) {
  const { name, label, port, status } = service;
  return (
    <Card className="min-h-[180px] gap-3 border-yellow-300 bg-yellow-50 py-4" data-service={name}>
      <CardHeader className="px-4">
        <div className="flex min-w-0 flex-wrap items-center gap-2">
          <h2 className="font-semibold">{label}</h2>
          <Badge variant="outline" className="border-yellow-300 bg-yellow-100 text-yellow-800">
            <CircleAlert />
            Not Configured
          </Badge>
        </div>
        <p className="text-sm break-words text-muted-foreground">{name} • Configuration required</p>
      </CardHeader>
      <CardContent className="flex flex-1 flex-col items-center justify-center gap-3 px-4 text-center">
        <p className="text-sm text-yellow-800">Configure sync key to enable this service</p>
        <Button size="lg" onClick={onConfigure}>
          <Settings />
          Configure Sync Service
        </Button>
      </CardContent>
      <div className="mx-4 flex items-center gap-4 border-t border-yellow-300 pt-2 text-xs text-muted-foreground">
        {port !== undefined && port !== null && <span>Port: {port}</span>}
        <span className="inline-flex items-center gap-1">
          Status:
          <Badge variant="outline">{status.state}</Badge>
        </span>
      </div>
    </Card>
  );
}
