// Draws one line of terminal output as React elements. SGR colours (the 16 basic colours, the
// 256-colour palette and 24-bit colours, foreground and background) become inline colours and SGR 0
// or an empty SGR resets them; every other SGR code (bold, italic, underline and the like) and every
// other escape sequence is dropped. A carriage return moves back to the start of the line, so what
// follows overwrites it as a terminal would; a backspace removes the character before it; other
// control characters but the tab are dropped. Addresses stay plain text. The output is only text
// nodes in spans, whatever the input holds.
import { memo, type CSSProperties, type ReactNode } from "react";

export interface AnsiSegment {
  text: string;
  color?: string;
  background?: string;
}

const basic = [
  "#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5",
  "#666666", "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#ffffff",
];

function rgb(r: number, g: number, b: number): string {
  return `rgb(${r}, ${g}, ${b})`;
}

// The xterm palette: the basic 16, a 6x6x6 cube, then 24 greys.
function paletteColour(index: number): string {
  if (index < 16) return basic[index] as string;
  if (index < 232) {
    const level = (n: number) => (n === 0 ? 0 : 55 + n * 40);
    const cube = index - 16;
    return rgb(level(Math.floor(cube / 36)), level(Math.floor(cube / 6) % 6), level(cube % 6));
  }
  const grey = 8 + (index - 232) * 10;
  return rgb(grey, grey, grey);
}

const isByte = (n: number | undefined): n is number => n !== undefined && Number.isInteger(n) && n >= 0 && n <= 255;

interface Pen {
  color?: string;
  background?: string;
}

// Applies the parameters of one SGR sequence to the pen. An extended colour with a missing or
// out-of-range part ends the sequence there, leaving what came before it applied.
function applySgr(pen: Pen, params: string): Pen {
  const codes = params === "" ? [0] : params.split(/[;:]/).map((p) => (p === "" ? 0 : Number(p)));
  const next = { ...pen };
  for (let i = 0; i < codes.length; i++) {
    const code = codes[i] as number;
    if (code === 0) {
      delete next.color;
      delete next.background;
    } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
      next.color = basic[code >= 90 ? code - 82 : code - 30];
    } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
      next.background = basic[code >= 100 ? code - 92 : code - 40];
    } else if (code === 39) {
      delete next.color;
    } else if (code === 49) {
      delete next.background;
    } else if (code === 38 || code === 48) {
      const field = code === 38 ? "color" : "background";
      const mode = codes[i + 1];
      if (mode === 5 && isByte(codes[i + 2])) {
        next[field] = paletteColour(codes[i + 2] as number);
        i += 2;
      } else if (mode === 2 && isByte(codes[i + 2]) && isByte(codes[i + 3]) && isByte(codes[i + 4])) {
        next[field] = rgb(codes[i + 2] as number, codes[i + 3] as number, codes[i + 4] as number);
        i += 4;
      } else {
        break;
      }
    }
  }
  return next;
}

// A control character other than the tab (C0 and DEL).
const isControl = (code: number) => (code < 0x20 && code !== 0x09) || code === 0x7f;

function isPlain(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (isControl(text.charCodeAt(i))) return false;
  return true;
}

// Reads an escape sequence starting at `start` (the ESC) and yields the index after it, with the
// parameters when it is an SGR sequence. An unfinished sequence runs to the end of the text.
function readEscape(text: string, start: number): { end: number; sgr?: string } {
  const kind = text[start + 1];
  if (kind === "[") {
    let i = start + 2;
    while (i < text.length) {
      const code = text.charCodeAt(i);
      if (code >= 0x40 && code <= 0x7e) {
        const params = text.slice(start + 2, i);
        return { end: i + 1, sgr: text[i] === "m" && /^[\d;:]*$/.test(params) ? params : undefined };
      }
      if (code < 0x20 || code > 0x3f) return { end: i };
      i++;
    }
    return { end: text.length };
  }
  if (kind === "]") {
    // An operating-system command (a title, a hyperlink's target) ends with BEL or ESC "\".
    for (let i = start + 2; i < text.length; i++) {
      if (text[i] === "\x07") return { end: i + 1 };
      if (text[i] === "\x1b" && text[i + 1] === "\\") return { end: i + 2 };
    }
    return { end: text.length };
  }
  return { end: kind === undefined ? start + 1 : start + 2 };
}

// Adds text written with a pen to the end of the segments, joined to the last one when that one
// has the same colours.
function pushRun(segments: AnsiSegment[], text: string, pen: Pen) {
  const previous = segments[segments.length - 1];
  if (previous && previous.color === pen.color && previous.background === pen.background) {
    previous.text += text;
    return;
  }
  const segment: AnsiSegment = { text };
  if (pen.color) segment.color = pen.color;
  if (pen.background) segment.background = pen.background;
  segments.push(segment);
}

// A line without a carriage return or a backspace never goes back over what it wrote: its runs of
// text between escape sequences and control characters are taken whole.
function parseForward(text: string): AnsiSegment[] {
  const segments: AnsiSegment[] = [];
  let pen: Pen = {};
  let i = 0;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (code === 0x1b) {
      const { end, sgr } = readEscape(text, i);
      if (sgr !== undefined) pen = applySgr(pen, sgr);
      i = end;
      continue;
    }
    if (isControl(code)) {
      i++;
      continue;
    }
    let end = i + 1;
    while (end < text.length && !isControl(text.charCodeAt(end))) end++;
    pushRun(segments, text.slice(i, end), pen);
    i = end;
  }
  return segments;
}

export function parseAnsi(text: string): AnsiSegment[] {
  if (isPlain(text)) return text === "" ? [] : [{ text }];
  if (!text.includes("\r") && !text.includes("\b")) return parseForward(text);
  // The line as a terminal holds it, one character and the pen it was written with per column, in
  // two stacks: the columns before the cursor, and those from the cursor on, nearest last. Writing
  // takes the column under the cursor off the second and puts the new one on the first, a
  // backspace takes the last one off the first, and a carriage return moves the first onto the
  // second; each column is moved back only as often as it was written, so a line costs its length.
  // A pen is never changed once made, so columns written alike share it.
  const before = new Columns();
  const after = new Columns();
  let pen: Pen = {};
  let i = 0;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (code === 0x1b) {
      const { end, sgr } = readEscape(text, i);
      if (sgr !== undefined) pen = applySgr(pen, sgr);
      i = end;
      continue;
    }
    const wide = code >= 0xd800 && code <= 0xdbff && i + 1 < text.length;
    const point = wide ? text.slice(i, i + 2) : (text[i] as string);
    i += point.length;
    if (code === 0x0d) {
      while (before.length > 0) before.moveLastTo(after);
    } else if (code === 0x08) {
      before.pop();
    } else if (!isControl(code)) {
      after.pop();
      before.push(point, pen);
    }
  }
  while (after.length > 0) after.moveLastTo(before);
  return before.segments();
}

// A stack of columns: their characters and the pens they were written with.
class Columns {
  private readonly chars: string[] = [];
  private readonly pens: Pen[] = [];

  get length(): number {
    return this.chars.length;
  }

  push(char: string, pen: Pen) {
    this.chars.push(char);
    this.pens.push(pen);
  }

  pop() {
    this.chars.pop();
    this.pens.pop();
  }

  moveLastTo(other: Columns) {
    other.push(this.chars.pop() as string, this.pens.pop() as Pen);
  }

  // The columns from the first on, as runs of one colour.
  segments(): AnsiSegment[] {
    const segments: AnsiSegment[] = [];
    let start = 0;
    while (start < this.chars.length) {
      const pen = this.pens[start] as Pen;
      let end = start + 1;
      while (end < this.chars.length && samePen(this.pens[end] as Pen, pen)) end++;
      const segment: AnsiSegment = { text: this.chars.slice(start, end).join("") };
      if (pen.color) segment.color = pen.color;
      if (pen.background) segment.background = pen.background;
      segments.push(segment);
      start = end;
    }
    return segments;
  }
}

const samePen = (a: Pen, b: Pen) => a === b || (a.color === b.color && a.background === b.background);

// The line as React children: bare text for uncoloured runs, a span with inline colours for the
// others. A line without colours is one bare text (the common case, and the cheapest to draw).
export function ansiChildren(text: string): ReactNode {
  const segments = parseAnsi(text);
  const only = segments.length === 1 ? segments[0] : undefined;
  if (only && !only.color && !only.background) return only.text;
  return segments.map((segment, index) => {
    if (!segment.color && !segment.background) return segment.text;
    const style: CSSProperties = { color: segment.color, backgroundColor: segment.background };
    return (
      <span key={index} style={style}>
        {segment.text}
      </span>
    );
  });
}

export const AnsiText = memo(function AnsiText({ text }: { text: string }) {
  return <>{ansiChildren(text)}</>;
});
