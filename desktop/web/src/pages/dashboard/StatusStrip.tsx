// The strip of the orchestrator's figures, drawn while it runs: uptime, running services, failed
// ones, healthy ones with the next health check, pending restarts with the next one, the manifest's
// version (and the button of the manifest sheet), the overrides (and the button of their sheet), and
// the LAN address. Each segment has a tooltip, shown under the pointer and on the keyboard's focus
// (every segment is a tab stop).
import { AlertTriangle, Clock, Cpu, FileBraces, Heart, Network, RefreshCw } from "lucide-react";
import { Fragment, type ReactNode, memo } from "react";
import type { Manifest, OrchestratorStatus, ServiceOverrides } from "../../api/types";
import { CountdownBadge } from "../../components/service-card/CountdownBadge";
import { formatUptime } from "../../components/service-card/durations";
import { Button } from "../../components/ui/button";
import { Tooltip, tooltipTarget } from "../../components/ui/tooltip";
import { mergeClassNames } from "../../lib/merge-class-names";
import { plural, sourceHost, type StripFigures } from "./service-view";

interface Props {
  status: OrchestratorStatus;
  figures: StripFigures;
  manifest: Manifest | null;
  overrides: ServiceOverrides | null;
  manifestLoading: boolean;
  onViewManifest: () => void;
  onViewOverrides: () => void;
}

function Segment({ tip, dark = false, children }: { tip: ReactNode; dark?: boolean; children: ReactNode }) {
  return (
    <Tooltip content={tip} dark={dark}>
      <span tabIndex={0} className={mergeClassNames("inline-flex items-center gap-1 [&>svg]:size-3.5", tooltipTarget)}>
        {children}
      </span>
    </Tooltip>
  );
}

// The tooltip texts that give a time in the locale's form are components: they are made only when
// their tooltip opens, so that the strip's drawing does not wait for the locale's date formats.
function StartedTip({ time }: { time: string | null }) {
  return `Uptime: Started ${time ? new Date(time).toLocaleString() : "Unknown"}`;
}

function RestartsTip({ pending, next }: { pending: number; next: string | null }) {
  return `${pending} service${plural(pending)} scheduled for restart${next ? ` - next at ${new Date(next).toLocaleTimeString()}` : ""}`;
}

// Drawn again only when one of its props changes (the dashboard draws again at every change of
// the service list).
export const StatusStrip = memo(function StatusStrip({ status, figures, manifest, overrides, manifestLoading, onViewManifest, onViewOverrides }: Props) {
  const { reconciler, host } = status;
  const version = reconciler.manifest_version;
  const sourceHostName = sourceHost(manifest?.source);
  const overridden = overrides ? Object.keys(overrides) : [];
  const segments: ReactNode[] = [];

  segments.push(
    <Segment key="uptime" tip={<StartedTip time={status.started_at} />}>
      <Clock />
      {formatUptime(status.started_at)}
    </Segment>,
  );
  segments.push(
    <Segment key="running" tip={`${reconciler.services_running} of ${reconciler.services_total} services running`}>
      <Cpu />
      <span>
        <span className="text-green-600">{reconciler.services_running}</span>/{reconciler.services_total} running
      </span>
    </Segment>,
  );
  if (reconciler.services_failed > 0) {
    segments.push(
      <Segment key="failed" tip={`${reconciler.services_failed} service${plural(reconciler.services_failed)} failed - check logs`}>
        <AlertTriangle className="text-red-600" />
        <span className="text-red-600">{reconciler.services_failed} failed</span>
      </Segment>,
    );
  }
  if (figures.healthy > 0) {
    segments.push(
      <Segment
        key="healthy"
        dark
        tip={
          <span className="grid gap-1">
            <span>
              {figures.healthy} service{plural(figures.healthy)} reporting healthy
            </span>
            {figures.nextHealthCheck && (
              <span className="flex items-center gap-2">
                Next health check:
                <CountdownBadge targetTime={figures.nextHealthCheck} className="border-gray-600 bg-gray-800 text-gray-50" />
              </span>
            )}
          </span>
        }
      >
        <Heart className="text-green-600" />
        <span className="text-green-600">{figures.healthy}</span> healthy
      </Segment>,
    );
  }
  if (figures.pendingRestarts > 0) {
    segments.push(
      <Segment
        key="restarts"
        tip={<RestartsTip pending={figures.pendingRestarts} next={figures.nextRestart} />}
      >
        <RefreshCw className="text-orange-600" />
        <span className="text-orange-600">
          {figures.pendingRestarts} restart{plural(figures.pendingRestarts)} pending
        </span>
        {figures.nextRestart && <CountdownBadge targetTime={figures.nextRestart} variant="destructive" />}
      </Segment>,
    );
  }
  if (version) {
    segments.push(
      <Segment key="manifest" tip={`Manifest v${version}${sourceHostName ? ` from ${sourceHostName}` : ""} - Click icon to view JSON`}>
        v{version}
        {sourceHostName && <span className="text-[10px] opacity-60">({sourceHostName})</span>}
        <Button variant="ghost" size="icon" className="size-5" disabled={manifestLoading} aria-label="View manifest JSON" onClick={onViewManifest}>
          <FileBraces className="size-3.5" />
        </Button>
      </Segment>,
    );
  }
  if (overridden.length > 0) {
    segments.push(
      <Segment key="overrides" tip={`Service overrides for ${overridden.join(", ")} - Click icon to view JSON`}>
        Overrides ({overridden.length})
        <Button variant="ghost" size="icon" className="size-5" aria-label="View overrides JSON" onClick={onViewOverrides}>
          <FileBraces className="size-3.5" />
        </Button>
      </Segment>,
    );
  }
  if (host?.lan_ip) {
    segments.push(
      <Segment
        key="lan"
        tip={
          <span className="grid">
            <span>LAN IP: {host.lan_ip}</span>
            {host.platform && <span>Platform: {host.platform}</span>}
            {host.arch && <span>Arch: {host.arch}</span>}
          </span>
        }
      >
        <Network />
        {host.lan_ip}
      </Segment>,
    );
  }

  return (
    <div className="flex flex-wrap items-center gap-x-3 gap-y-1 rounded-md bg-muted px-3 py-2 text-xs text-muted-foreground" data-testid="status-strip">
      {segments.map((segment, index) => (
        <Fragment key={index}>
          {index > 0 && <span className="h-3 w-px bg-border" aria-hidden />}
          {segment}
        </Fragment>
      ))}
    </div>
  );
});
