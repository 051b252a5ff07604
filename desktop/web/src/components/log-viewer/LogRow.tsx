// One row of the logs viewer: the line number, the level badge and the message drawn by the ANSI
// renderer. The number and the badge are left out of text selection. The class lists are fixed
// texts and a row off screen is neither laid out nor painted until it comes near the view, so that
// a list of thousands of rows draws quickly.
import { memo, type MouseEvent } from "react";
import { ansiChildren } from "./ansi-text";
import type { FormattedLogEntry, LogLevel } from "./format-log-entry";

const badgeBase = "mr-2 inline-block min-w-[3.25rem] select-none rounded border px-1.5 text-center align-middle text-[10px] font-semibold leading-4 ";
const badgeClasses: Record<LogLevel, string> = {
  error: badgeBase + "bg-red-500/20 text-red-400 border-red-500/30",
  warn: badgeBase + "bg-yellow-500/20 text-yellow-400 border-yellow-500/30",
  info: badgeBase + "bg-blue-500/20 text-blue-400 border-blue-500/30",
  debug: badgeBase + "bg-gray-500/20 text-gray-400 border-gray-500/30",
  trace: badgeBase + "bg-purple-500/20 text-purple-400 border-purple-500/30",
  unknown: badgeBase + "bg-gray-500/20 text-gray-300 border-gray-500/30",
};

const rowBase =
  "block cursor-default border-l-2 px-2 [content-visibility:auto] [contain-intrinsic-size:auto_1.625rem] ";
const rowPlain = rowBase + "border-transparent hover:bg-white/5";
const rowSelected = rowBase + "border-blue-500 bg-blue-500/15 hover:bg-blue-500/20";
const numberClass = "mr-2 inline-block min-w-12 select-none text-right align-top text-gray-500";
const messageWrapped = "whitespace-pre-wrap break-all";
const messageOneLine = "whitespace-pre";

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
      className={selected ? rowSelected : rowPlain}
      onClick={(event) => onClick(position, event)}
    >
      <span className={numberClass}>{position + 1}</span>
      <span className={badgeClasses[entry.level]}>{entry.level.toUpperCase()}</span>
      <span className={wrap ? messageWrapped : messageOneLine}>{ansiChildren(entry.message)}</span>
    </div>
  );
});
