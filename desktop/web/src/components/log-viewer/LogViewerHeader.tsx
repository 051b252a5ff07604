// The header bar of the logs viewer: name and line badge, search box, level and line-count
// selectors, and the row of small buttons. It holds no state of its own.
import { Copy, Download, Pause, Play, RefreshCw, Search, Terminal, TextWrap } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { filterLevels, type LevelFilter } from "./format-log-entry";

export const lineCountOptions = [50, 100, 200, 500, 1000] as const;

const levelLabels: Record<(typeof filterLevels)[number], string> = {
  error: "Error",
  warn: "Warn",
  info: "Info",
  debug: "Debug",
  trace: "Trace",
};

export interface LogViewerHeaderProps {
  serviceName: string;
  shown: number;
  total: number;
  narrowed: boolean;
  search: string;
  onSearch: (text: string) => void;
  level: LevelFilter;
  onLevel: (level: LevelFilter) => void;
  counts: Record<(typeof filterLevels)[number], number>;
  lineCount: number;
  onLineCountChange?: (count: number) => void;
  wrap: boolean;
  onWrap: () => void;
  autoRefresh: boolean;
  onAutoRefresh: () => void;
  isLoading: boolean;
  onRefresh?: () => void;
  selected: number;
  onCopySelected: () => void;
  onClearSelection: () => void;
  onCopyAll: () => void;
  onDownload: () => void;
}

function SmallButton({ title, active, className, ...props }: { title: string; active?: boolean; className?: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={mergeClassNames(
        "inline-flex h-7 min-w-7 items-center justify-center gap-1 rounded px-1.5 text-gray-300 hover:bg-gray-700 disabled:opacity-50 [&_svg]:size-3.5",
        active && "bg-blue-600 text-white hover:bg-blue-500",
        className,
      )}
      {...props}
    />
  );
}

// Dark form controls: WebKitGTK draws a select in the light theme unless told the scheme, and its
// light text would stand on a light field.
const field = "h-7 rounded border border-gray-700 bg-gray-800 px-2 text-xs text-gray-100 outline-none [color-scheme:dark] focus:border-blue-500";

export function LogViewerHeader(props: LogViewerHeaderProps) {
  const { serviceName, shown, total, narrowed, counts, selected } = props;
  return (
    <div className="flex flex-wrap items-center gap-2 border-b border-gray-700 bg-gray-900 px-3 py-2">
      <div className="flex items-center gap-2">
        <Terminal className="size-4 text-green-400" aria-hidden="true" />
        <span className="font-semibold">{serviceName}</span>
        <span data-slot="line-badge" className="rounded-md border border-gray-600 px-2 py-0.5 text-xs text-gray-300">
          {narrowed ? `${shown} of ${total} lines` : `${shown} lines`}
        </span>
      </div>
      <div className="relative min-w-40 flex-1">
        <Search className="absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-gray-500" aria-hidden="true" />
        <input
          type="text"
          className={mergeClassNames(field, "w-full pl-7")}
          placeholder="Search logs..."
          value={props.search}
          onChange={(event) => props.onSearch(event.target.value)}
        />
      </div>
      <select aria-label="Level" className={field} value={props.level} onChange={(event) => props.onLevel(event.target.value as LevelFilter)}>
        <option value="all">All levels</option>
        {filterLevels.map((level) => (
          <option key={level} value={level}>{`${levelLabels[level]} (${counts[level]})`}</option>
        ))}
      </select>
      <select
        aria-label="Lines"
        className={field}
        value={String(props.lineCount)}
        onChange={(event) => props.onLineCountChange?.(Number(event.target.value))}
      >
        {lineCountOptions.map((count) => (
          <option key={count} value={String(count)}>{String(count)}</option>
        ))}
      </select>
      <div className="flex items-center gap-1">
        <SmallButton title="Toggle line wrapping" active={props.wrap} onClick={props.onWrap}>
          <TextWrap />
        </SmallButton>
        <SmallButton
          title="Toggle auto-refresh"
          className={props.autoRefresh ? "bg-green-600 text-white hover:bg-green-500" : undefined}
          onClick={props.onAutoRefresh}
        >
          {props.autoRefresh ? <Pause /> : <Play />}
        </SmallButton>
        <SmallButton title="Refresh logs" disabled={props.isLoading} onClick={() => props.onRefresh?.()}>
          <RefreshCw className={props.isLoading ? "animate-spin" : undefined} />
        </SmallButton>
        {selected > 0 && (
          <>
            <SmallButton title={`Copy ${selected} selected lines`} onClick={props.onCopySelected}>
              <Copy />
              <span className="text-xs">{selected}</span>
            </SmallButton>
            <SmallButton title="Clear selection" onClick={props.onClearSelection}>
              ×
            </SmallButton>
          </>
        )}
        <SmallButton title="Copy all logs" onClick={props.onCopyAll}>
          <Copy />
        </SmallButton>
        <SmallButton title="Download logs" onClick={props.onDownload}>
          <Download />
        </SmallButton>
      </div>
    </div>
  );
}
