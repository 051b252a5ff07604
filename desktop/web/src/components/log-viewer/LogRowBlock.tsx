// The rows of the logs viewer, drawn in blocks of consecutive rows. A row holds the line number, the
// level badge and the message drawn by the ANSI renderer; the number and the badge are left out of
// text selection. The class lists are fixed texts; the line's texts are escaped into the rows'
// markup.
//
// A block off screen is neither styled, laid out nor painted until it comes near the view, and a
// block whose rows did not change is not drawn again; of a block that changed, only the rows that
// show another line are made again (a refresh that brought nothing new leaves every row alone). A
// list of thousands of rows is then a hundred-odd blocks for the browser and for React: it draws quickly, and a search that widens the
// list back adds whole blocks rather than thousands of rows one by one. React draws the block; the
// block makes its rows itself, from their markup (a row's selection and the wrap change only the
// class and state of the rows they touch), which spares the thousands of rows React's own
// bookkeeping.
import { memo, type CSSProperties, type MouseEvent, useLayoutEffect, useRef } from "react";
import { type AnsiSegment, parseAnsi } from "./ansi-text";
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

// The message of an entry in runs of one colour, read once per entry: a search that widens the
// list back draws its rows again from what was read before.
const messages = new WeakMap<FormattedLogEntry, AnsiSegment[]>();

function segmentsOf(entry: FormattedLogEntry): AnsiSegment[] {
  let segments = messages.get(entry);
  if (segments === undefined) {
    segments = parseAnsi(entry.message);
    messages.set(entry, segments);
  }
  return segments;
}

// A row as markup: the row with its attributes, the number's span, the level's badge and the
// message's span, whose uncoloured runs are bare text and coloured ones spans with inline colours.
// Every text of the line is escaped, so the line is shown as text and never read as markup; a
// block's rows are made in one go from their markup, which the browser reads faster than the same
// elements made and filled one by one.
const escapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
const escaped = (text: string) => text.replace(/[&<>"]/g, (char) => escapes[char] as string);

const rowStarts = { plain: `<div data-slot="log-row" role="option" aria-selected="false" class="${rowPlain}">`, selected: `<div data-slot="log-row" role="option" aria-selected="true" class="${rowSelected}">` };
const badges = Object.fromEntries(Object.entries(badgeClasses).map(([level, classes]) => [level, `<span class="${classes}">${level.toUpperCase()}</span>`])) as Record<LogLevel, string>;
const messageStarts = { wrapped: `<span class="${messageWrapped}">`, oneLine: `<span class="${messageOneLine}">` };

function segmentHtml(segment: AnsiSegment): string {
  if (!segment.color && !segment.background) return escaped(segment.text);
  const style = (segment.color ? `color: ${segment.color};` : "") + (segment.background ? `background-color: ${segment.background};` : "");
  return `<span style="${escaped(style)}">${escaped(segment.text)}</span>`;
}

function rowHtml(entry: FormattedLogEntry, position: number, selected: boolean, wrap: boolean): string {
  return (
    (selected ? rowStarts.selected : rowStarts.plain) +
    `<span class="${numberClass}">${position + 1}</span>` +
    badges[entry.level] +
    (wrap ? messageStarts.wrapped : messageStarts.oneLine) +
    segmentsOf(entry).map(segmentHtml).join("") +
    "</span></div>"
  );
}

const parser = document.createElement("template");

function makeRow(entry: FormattedLogEntry, position: number, selected: boolean, wrap: boolean): HTMLDivElement {
  parser.innerHTML = rowHtml(entry, position, selected, wrap);
  return parser.content.firstChild as HTMLDivElement;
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

// What the block's rows were last made or marked from.
interface Drawn {
  entries: readonly FormattedLogEntry[];
  start: number;
  end: number;
  selected: ReadonlySet<number>;
  wrap: boolean;
}

export const LogRowBlock = memo(function LogRowBlock({ entries, start, selected, wrap, onClick }: LogRowBlockProps) {
  const end = Math.min(entries.length, start + blockRows);
  const block = useRef<HTMLDivElement>(null);
  const drawn = useRef<Drawn | null>(null);
  useLayoutEffect(() => {
    const element = block.current;
    if (!element) return;
    const last = drawn.current;
    drawn.current = { entries, start, end, selected, wrap };
    // A row that shows what it showed (its line at its position) stays as it is but for its
    // selection and its wrap; the others are made anew, all at once when none stays.
    const rows = element.children;
    const stays = (position: number) => {
      const before = last && position < last.end ? last.entries[position] : undefined;
      const entry = entries[position] as FormattedLogEntry;
      return before !== undefined && (before === entry || (before.level === entry.level && before.message === entry.message));
    };
    const made = (position: number) => makeRow(entries[position] as FormattedLogEntry, position, selected.has(position), wrap);
    let staying = 0;
    for (let position = start; position < end; position++) if (stays(position)) staying++;
    if (!last || staying === 0) {
      let html = "";
      for (let position = start; position < end; position++) html += rowHtml(entries[position] as FormattedLogEntry, position, selected.has(position), wrap);
      element.innerHTML = html;
      return;
    }
    for (let position = start; position < end; position++) {
      const row = rows[position - start] as HTMLElement | undefined;
      if (!row) {
        element.append(made(position));
      } else if (!stays(position)) {
        row.replaceWith(made(position));
      } else {
        const on = selected.has(position);
        if (on !== last.selected.has(position)) {
          row.setAttribute("aria-selected", String(on));
          row.className = on ? rowSelected : rowPlain;
        }
        if (wrap !== last.wrap) (row.lastElementChild as HTMLElement).className = wrap ? messageWrapped : messageOneLine;
      }
    }
    while (rows.length > end - start) (element.lastElementChild as Element).remove();
  }, [entries, start, end, selected, wrap]);

  const onBlockClick = (event: MouseEvent<HTMLDivElement>) => {
    const row = (event.target as Element).closest("[data-slot=log-row]");
    if (!row || row.parentElement !== event.currentTarget) return;
    onClick(start + Array.prototype.indexOf.call(event.currentTarget.children, row), event);
  };
  const style: CSSProperties = { containIntrinsicSize: `auto ${rowEstimate}rem auto ${(end - start) * rowEstimate}rem` };
  return <div ref={block} className="[content-visibility:auto]" style={style} onClick={onBlockClick} />;
});
