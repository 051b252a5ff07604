// One row of the logs viewer: the line number, the level badge and the message drawn by the ANSI
// renderer. The number and the badge are left out of text selection.
import { memo, type MouseEvent } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { AnsiText } from "./ansi-text";
import type { FormattedLogEntry, LogLevel } from "./format-log-entry";

const badgeColours: Record<LogLevel, string> = {
  error: "bg-red-500/20 text-red-400 border-red-500/30",
  warn: "bg-yellow-500/20 text-yellow-400 border-yellow-500/30",
  info: "bg-blue-500/20 text-blue-400 border-blue-500/30",
  debug: "bg-gray-500/20 text-gray-400 border-gray-500/30",
  trace: "bg-purple-500/20 text-purple-400 border-purple-500/30",
  unknown: "bg-gray-500/20 text-gray-300 border-gray-500/30",
};

export interface LogRowProps {
  entry: FormattedLogEntry;
  position: number;
  selected: boolean;
  wrap: boolean;
  onClick: (position: number, event: MouseEvent) => void;
}

export const LogRow = memo(function LogRow({ entry, position, selected, wrap, onClick }: LogRowProps) {
  return (
    <div
      data-slot="log-row"
      aria-selected={selected}
      className={mergeClassNames(
        "flex items-start gap-2 border-l-2 border-transparent px-2 hover:bg-white/5 cursor-default",
        selected && "border-blue-500 bg-blue-500/15 hover:bg-blue-500/20",
      )}
      onClick={(event) => onClick(position, event)}
    >
      <span className="min-w-12 shrink-0 select-none text-right text-gray-500">{position + 1}</span>
      <span
        className={mergeClassNames(
          "mt-0.5 shrink-0 select-none rounded border px-1.5 text-[10px] leading-4 font-semibold",
          badgeColours[entry.level],
        )}
      >
        {entry.level.toUpperCase()}
      </span>
      <span className={wrap ? "min-w-0 whitespace-pre-wrap break-all" : "whitespace-pre"}>
        <AnsiText text={entry.message} />
      </span>
    </div>
  );
});
