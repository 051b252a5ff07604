// The rows of the logs viewer, drawn in blocks of consecutive rows. A row holds the line number, the
// level badge and the message drawn by the ANSI renderer; the number and the badge are left out of
// text selection. The class lists are fixed texts.
//
// A block off screen is neither styled, laid out nor painted until it comes near the view, and a
// block whose rows did not change is not drawn again. A list of thousands of rows is then a
// hundred-odd blocks for the browser and for React: it draws quickly, and a search that widens the
// list back adds whole blocks rather than thousands of rows one by one.
import { memo, type CSSProperties, type MouseEvent, type ReactNode } from "react";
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

const rowBase = "block cursor-default border-l-2 px-2 ";
const rowPlain = rowBase + "border-transparent hover:bg-white/5";
const rowSelected = rowBase + "border-blue-500 bg-blue-500/15 hover:bg-blue-500/20";
const numberClass = "mr-2 inline-block min-w-12 select-none text-right align-top text-gray-500";
const messageWrapped = "whitespace-pre-wrap break-all";
const messageOneLine = "whitespace-pre";

// The message of an entry as React children, made once per entry: a search that widens the list
// back draws its rows again from what was made before.
const messages = new WeakMap<FormattedLogEntry, ReactNode>();

function messageOf(entry: FormattedLogEntry): ReactNode {
  let message = messages.get(entry);
  if (message === undefined) {
    message = ansiChildren(entry.message);
    messages.set(entry, message);
  }
  return message;
}

// The rows of a block, and the height a block off screen is given until it has been drawn once.
export const blockRows = 64;
const rowEstimate = 1.625;

export interface LogRowBlockProps {
  entries: readonly FormattedLogEntry[];
  // The position of the block's first row in `entries`; the block holds up to `blockRows` rows.
  start: number;
  selected: ReadonlySet<number>;
  wrap: boolean;
  onClick: (position: number, event: MouseEvent) => void;
}

// The rows are plain elements of the block, and a click on one is taken by the block.
export const LogRowBlock = memo(function LogRowBlock({ entries, start, selected, wrap, onClick }: LogRowBlockProps) {
  const end = Math.min(entries.length, start + blockRows);
  const messageClass = wrap ? messageWrapped : messageOneLine;
  const rows: ReactNode[] = [];
  for (let position = start; position < end; position++) {
    const entry = entries[position] as FormattedLogEntry;
    const on = selected.has(position);
    rows.push(
      <div key={position} data-slot="log-row" aria-selected={on} className={on ? rowSelected : rowPlain}>
        <span className={numberClass}>{position + 1}</span>
        <span className={badgeClasses[entry.level]}>{entry.level.toUpperCase()}</span>
        <span className={messageClass}>{messageOf(entry)}</span>
      </div>,
    );
  }
  const onBlockClick = (event: MouseEvent<HTMLDivElement>) => {
    const row = (event.target as Element).closest("[data-slot=log-row]");
    if (!row || row.parentElement !== event.currentTarget) return;
    onClick(start + Array.prototype.indexOf.call(event.currentTarget.children, row), event);
  };
  const style: CSSProperties = { containIntrinsicSize: `auto ${rowEstimate}rem auto ${(end - start) * rowEstimate}rem` };
  return (
    <div className="[content-visibility:auto]" style={style} onClick={onBlockClick}>
      {rows}
    </div>
  );
});
