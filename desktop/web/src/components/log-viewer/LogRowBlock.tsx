// The rows of the logs viewer, drawn in blocks of consecutive rows. A row holds the line number, the
// level badge and the message drawn by the ANSI renderer; the number and the badge are left out of
// text selection. The class lists are fixed texts.
//
// A block off screen is neither styled, laid out nor painted until it comes near the view, and a
// block whose rows did not change is not drawn again; of a block that changed, only the rows that
// show another line are made again (a refresh that brought nothing new leaves every row alone). A
// list of thousands of rows is then a hundred-odd blocks for the browser and for React: it draws quickly, and a search that widens the
// list back adds whole blocks rather than thousands of rows one by one. React draws the block; the
// block makes its rows itself, as plain elements and text nodes (a row's selection and the wrap
// change only the class and state of the rows they touch), which spares the thousands of rows
// React's own bookkeeping.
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

// A row as it starts, per level: the row with its attributes, the number's span, the level's badge
// and the message's span, made once and cloned for each row (a clone of a small tree costs less
// than making its elements and setting their attributes one by one).
const rowTemplates = new Map<LogLevel, HTMLDivElement>();

function rowTemplate(level: LogLevel): HTMLDivElement {
  let template = rowTemplates.get(level);
  if (template === undefined) {
    template = document.createElement("div");
    template.setAttribute("data-slot", "log-row");
    template.setAttribute("role", "option");
    template.setAttribute("aria-selected", "false");
    template.className = rowPlain;
    const number = document.createElement("span");
    number.className = numberClass;
    const badge = document.createElement("span");
    badge.className = badgeClasses[level];
    badge.textContent = level.toUpperCase();
    const message = document.createElement("span");
    message.className = messageOneLine;
    template.append(number, badge, message);
    rowTemplates.set(level, template);
  }
  return template;
}

// One row: uncoloured runs of the message are bare text nodes, coloured ones spans with inline
// colours.
function makeRow(entry: FormattedLogEntry, position: number, selected: boolean, wrap: boolean): HTMLDivElement {
  const row = rowTemplate(entry.level).cloneNode(true) as HTMLDivElement;
  if (selected) {
    row.setAttribute("aria-selected", "true");
    row.className = rowSelected;
  }
  const number = row.firstChild as HTMLSpanElement;
  const message = row.lastChild as HTMLSpanElement;
  number.textContent = String(position + 1);
  if (wrap) message.className = messageWrapped;
  const segments = segmentsOf(entry);
  if (segments.length === 1 && !segments[0]?.color && !segments[0]?.background) {
    message.textContent = (segments[0] as AnsiSegment).text;
    return row;
  }
  for (const segment of segments) {
    if (!segment.color && !segment.background) {
      message.append(segment.text);
      continue;
    }
    const coloured = document.createElement("span");
    if (segment.color) coloured.style.color = segment.color;
    if (segment.background) coloured.style.backgroundColor = segment.background;
    coloured.textContent = segment.text;
    message.append(coloured);
  }
  return row;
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
      const fresh: HTMLDivElement[] = [];
      for (let position = start; position < end; position++) fresh.push(made(position));
      element.replaceChildren(...fresh);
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
