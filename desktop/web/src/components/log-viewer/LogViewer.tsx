// Shows a service's recent log entries, always on a dark ground: a header to search, filter by
// level, choose the page's line count, wrap, toggle auto-refresh, refresh, copy and download; one
// row per shown entry; and a footer with the live state, the time of drawing and the counts.
//
// The entries are formatted again only when `logs` changes, the shown list only when the entries,
// the search or the level change. A selection follows its lines: when the shown list changes (a
// refresh, a search, a level) the lines still shown stay selected where they now stand and those
// gone leave the selection, so a copy never takes lines the user did not pick. Copying waits for
// the clipboard's write and then toasts its success, or its failure with the clipboard's reason.
// The view keeps to its newest line while its end was in view at the last scroll.
import { Activity, Clock } from "lucide-react";
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import type { LogEntry } from "../../api/types";
import { downloadTextFile } from "../../lib/download-text-file";
import { mergeClassNames } from "../../lib/merge-class-names";
import { copyWithToast } from "../ui/clipboard";
import { toast } from "../ui/toaster";
import { countLevels, filterLogEntries, formatLogEntry, type FormattedLogEntry, type LevelFilter } from "./format-log-entry";
import { blockRows, LogRowBlock } from "./LogRowBlock";
import { LogViewerHeader } from "./LogViewerHeader";
import { carrySelection, clickSelection, selectedLines } from "./selection";

export interface LogViewerProps {
  serviceName: string;
  logs: readonly LogEntry[];
  lineCount?: number;
  isLoading?: boolean;
  onRefresh?: () => void;
  onLineCountChange?: (count: number) => void;
  autoRefresh?: boolean;
  onAutoRefreshChange?: (on: boolean) => void;
  className?: string;
}

// The selected positions in the shown list they were made in, and the entries it was taken from.
interface Selection {
  entries: readonly FormattedLogEntry[];
  list: readonly FormattedLogEntry[];
  positions: ReadonlySet<number>;
}

const none: ReadonlySet<number> = new Set();

// How close to its end (in pixels) the area counts as showing its end.
const endSlack = 10;

export function LogViewer({
  serviceName,
  logs,
  lineCount = 100,
  isLoading = false,
  onRefresh,
  onLineCountChange,
  autoRefresh = false,
  onAutoRefreshChange,
  className,
}: LogViewerProps) {
  const [search, setSearch] = useState("");
  const [level, setLevel] = useState<LevelFilter>("all");
  const [wrap, setWrap] = useState(false);
  const entries = useMemo(() => logs.map(formatLogEntry), [logs]);
  const counts = useMemo(() => countLevels(entries), [entries]);
  const shown = useMemo(() => filterLogEntries(entries, search, level), [entries, search, level]);
  const [selection, setSelection] = useState<Selection>({ entries, list: shown, positions: none });
  let selected = selection.positions;
  if (selection.list !== shown) {
    const carried = carrySelection(selection.list, selection.positions, shown, selection.entries === entries);
    selected = carried.size > 0 ? carried : none;
    setSelection({ entries, list: shown, positions: selected });
  }
  const narrowed = search !== "" || level !== "all";

  // One callback for every row and every list: a click is taken in the list shown at that time.
  const shownNow = useRef(shown);
  useLayoutEffect(() => {
    shownNow.current = shown;
  }, [shown]);
  const onRowClick = useCallback((position: number, event: MouseEvent) => {
    const modifiers = { toggle: event.ctrlKey || event.metaKey, range: event.shiftKey };
    const list = shownNow.current;
    setSelection((now) => ({ ...now, list, positions: clickSelection(now.list === list ? now.positions : none, position, modifiers) }));
  }, []);
  const blockStarts = useMemo(() => {
    const starts: number[] = [];
    for (let start = 0; start < shown.length; start += blockRows) starts.push(start);
    return starts;
  }, [shown.length]);

  const body = useRef<HTMLDivElement>(null);
  const endInView = useRef(true);
  useLayoutEffect(() => {
    const area = body.current;
    if (area && endInView.current) area.scrollTop = area.scrollHeight;
  }, [shown]);
  const onScroll = () => {
    const area = body.current;
    if (area) endInView.current = area.scrollTop + area.clientHeight >= area.scrollHeight - endSlack;
  };

  const rawLines = () => shown.map((entry) => entry.raw);
  const copyAll = () => {
    void copyWithToast(rawLines().join("\n"), "All logs copied to clipboard");
  };
  const copySelected = () => {
    const lines = selectedLines(selected, rawLines());
    if (lines.length === 0) return;
    void copyWithToast(lines.join("\n"), `${lines.length} lines copied to clipboard`);
  };
  const download = () => {
    downloadTextFile(`${serviceName}-logs-${Date.now()}.log`, rawLines().join("\n"));
    toast.success(`Downloaded logs for ${serviceName}`);
  };

  return (
    <div
      data-slot="log-viewer"
      className={mergeClassNames("flex h-full min-h-0 flex-col overflow-hidden rounded-md bg-gray-950 text-gray-100", className)}
    >
      <LogViewerHeader
        serviceName={serviceName}
        shown={shown.length}
        total={entries.length}
        narrowed={narrowed}
        search={search}
        onSearch={setSearch}
        level={level}
        onLevel={setLevel}
        counts={counts}
        lineCount={lineCount}
        onLineCountChange={onLineCountChange}
        wrap={wrap}
        onWrap={() => setWrap((on) => !on)}
        autoRefresh={autoRefresh}
        onAutoRefresh={() => onAutoRefreshChange?.(!autoRefresh)}
        isLoading={isLoading}
        onRefresh={onRefresh}
        selected={selected.size}
        onCopySelected={copySelected}
        onClearSelection={() => setSelection({ entries, list: shown, positions: none })}
        onCopyAll={copyAll}
        onDownload={download}
      />
      <div
        ref={body}
        data-slot="log-body"
        // The lines are the options of a list in which several may be selected (by click,
        // Shift-click and Ctrl-click); the list takes the focus, so that it scrolls by keyboard.
        role={shown.length === 0 ? undefined : "listbox"}
        aria-label={shown.length === 0 ? undefined : "Log lines"}
        aria-multiselectable={shown.length === 0 ? undefined : true}
        tabIndex={0}
        onScroll={onScroll}
        className="min-h-0 flex-1 overflow-auto py-1 font-mono text-xs leading-relaxed [scrollbar-width:thin]"
      >
        {shown.length === 0 ? (
          <div className="flex h-full items-center justify-center text-gray-500">
            {narrowed ? "No logs match your filters" : "No logs available"}
          </div>
        ) : (
          <div className={wrap ? undefined : "w-max min-w-full"}>
            {blockStarts.map((start) => (
              <LogRowBlock key={start} entries={shown} start={start} selected={selected} wrap={wrap} onClick={onRowClick} />
            ))}
          </div>
        )}
      </div>
      <div className="flex items-center justify-between border-t border-gray-700 bg-gray-900 px-3 py-1 text-xs text-gray-400">
        <div className="flex items-center gap-4">
          <span className="flex items-center gap-1">
            <Activity className="size-3" aria-hidden="true" />
            {autoRefresh ? "Live" : "Paused"}
          </span>
          <span className="flex items-center gap-1">
            <Clock className="size-3" aria-hidden="true" />
            {`Last updated: ${new Date().toLocaleTimeString()}`}
          </span>
        </div>
        <div className="flex items-center gap-4">
          <span>{`Lines: ${shown.length}`}</span>
          {selected.size > 0 && <span>{`Selected: ${selected.size}`}</span>}
        </div>
      </div>
    </div>
  );
}
