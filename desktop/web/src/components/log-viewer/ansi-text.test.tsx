// @vitest-environment happy-dom
/// <reference types="node" />
import { cleanup, render } from "@testing-library/react";
import { cpuUsage } from "node:process";
import { afterEach, expect, it } from "vitest";
import { AnsiText, parseAnsi, type AnsiSegment } from "./ansi-text";

afterEach(cleanup);

const red = "#cd3131";
const brightBlue = "#3b8eea";

it.each<[string, string, AnsiSegment[]]>([
  ["plain text", "listening on :8080", [{ text: "listening on :8080" }]],
  ["empty text", "", []],
  ["a basic foreground, then reset", "\x1b[31mfail\x1b[0m ok", [{ text: "fail", color: red }, { text: " ok" }]],
  ["an empty SGR resets", "\x1b[31ma\x1b[mb", [{ text: "a", color: red }, { text: "b" }]],
  ["bright colours and a background", "\x1b[94;41mx", [{ text: "x", color: brightBlue, background: red }]],
  ["39 and 49 restore the defaults one by one", "\x1b[31;42ma\x1b[39mb\x1b[49mc", [
    { text: "a", color: red, background: "#0dbc79" },
    { text: "b", background: "#0dbc79" },
    { text: "c" },
  ]],
  ["the 256-colour palette: basic, cube and grey", "\x1b[38;5;9ma\x1b[38;5;196mb\x1b[48;5;244mc", [
    { text: "a", color: "#f14c4c" },
    { text: "b", color: "rgb(255, 0, 0)" },
    { text: "c", color: "rgb(255, 0, 0)", background: "rgb(128, 128, 128)" },
  ]],
  ["24-bit colours", "\x1b[38;2;10;20;30;48;2;1;2;3mz", [{ text: "z", color: "rgb(10, 20, 30)", background: "rgb(1, 2, 3)" }]],
  ["parameters with leading zeros and colon separators", "\x1b[0031ma\x1b[38:5:9mb", [{ text: "a", color: red }, { text: "b", color: "#f14c4c" }]],
  ["a private or intermediate byte makes a sequence no colour, an empty last parameter resets", "\x1b[?31ma\x1b[3 1mb\x1b[31;mc", [{ text: "abc" }]],
  ["bold, italic and underline are dropped", "\x1b[1;3;4mloud\x1b[22m", [{ text: "loud" }]],
  ["bold beside a colour keeps the colour", "\x1b[1;31mE", [{ text: "E", color: red }]],
  ["an out-of-range extended colour is ignored", "\x1b[38;5;300ma\x1b[38;2;1;2mb", [{ text: "ab" }]],
  ["a carriage return overwrites from the start", "progress 10%\rprogress 100%", [{ text: "progress 100%" }]],
  ["a shorter overwrite keeps the rest of the line", "abcdef\rXY", [{ text: "XYcdef" }]],
  ["a trailing carriage return changes nothing", "line\r", [{ text: "line" }]],
  ["a backspace removes the character before it", "helo\b\blo", [{ text: "helo" }]],
  ["a backspace at the start does nothing", "\bab", [{ text: "ab" }]],
  ["other control sequences are dropped", "\x1b[2K\x1b[1Gdone\x1b[?25h", [{ text: "done" }]],
  ["an unfinished sequence is dropped", "tail\x1b[31", [{ text: "tail" }]],
  ["a lone escape is dropped", "a\x1bb c", [{ text: "a c" }]],
  ["an interrupted sequence gives back what follows", "a\x1b[3\nb", [{ text: "ab" }]],
  ["a hyperlink shows only its text", "\x1b]8;;http://evil.example\x07click\x1b]8;;\x1b\\", [{ text: "click" }]],
  ["tabs stay, other control characters go", "a\tb\x07\x00c", [{ text: "a\tbc" }]],
  ["characters beyond the basic plane stay whole", "\x1b[32m🚀\b✓", [{ text: "✓", color: "#0dbc79" }]],
])("%s", (_, input, segments) => {
  expect(parseAnsi(input)).toStrictEqual(segments);
});

// A line that never goes back over itself reads the same as that line followed by a carriage
// return with nothing after it, which is read column by column.
it.each([
  ["runs of one colour split by a sequence that changes nothing", "\x1b[31ma\x1b[1mb\x1b[31mc\x1b[0m d", [{ text: "abc", color: red }, { text: " d" }]],
  ["colours, resets and stray control characters", "\x1b[32mGET\x1b[0m /x \x1b[38;5;244m200\x07\x1b[0m in\x00 3 ms", [
    { text: "GET", color: "#0dbc79" },
    { text: " /x " },
    { text: "200", color: "rgb(128, 128, 128)" },
    { text: " in 3 ms" },
  ]],
  ["a background alone, then text beyond the basic plane", "\x1b[41m 🚀 \x1b[49m✓\t", [{ text: " 🚀 ", background: red }, { text: "✓\t" }]],
  ["a hyperlink and an unfinished sequence", "\x1b]8;;http://x\x1b\\a\x1b]8;;\x07b\x1b[3", [{ text: "ab" }]],
])("%s: read whole or column by column alike", (_, line, segments) => {
  expect(parseAnsi(line)).toStrictEqual(segments);
  expect(parseAnsi(`${line}\r`)).toStrictEqual(segments);
});

// A line that goes back over itself costs its length: a carriage return, then as many backspaces
// as characters written after it (each taking a character out of the middle of the line). The
// processor time of a line of 150,000 characters is compared with that of one an eighth as long,
// each the best of runs taken in turns (processor time, not the clock's, so that other work on a
// busy machine does not count): work that grows with the square of a line's length gives 64
// times, with its length 8.
it("reads a long line that goes back over itself in time that grows with its length", () => {
  const line = (n: number) => `\x1b[32m${"x".repeat(n)}\r\x1b[31m${"y".repeat(n / 2)}${"\b".repeat(n / 2)}`;
  const long = line(75_000);
  const short = line(9_375);
  expect(long.length).toBeGreaterThanOrEqual(150_000);
  expect(parseAnsi(long)).toStrictEqual([{ text: "x".repeat(37_500), color: "#0dbc79" }]);
  const best = { long: Infinity, short: Infinity };
  for (let run = 0; run < 9; run++) {
    for (const size of ["short", "long"] as const) {
      const start = cpuUsage();
      parseAnsi(size === "long" ? long : short);
      const { user, system } = cpuUsage(start);
      best[size] = Math.min(best[size], user + system);
    }
  }
  expect(best.long / best.short).toBeLessThan(24);
});

it.each([
  '<img src=x onerror="window.__hit=1">',
  "\x1b[31m<script>window.__hit=1</script>\x1b[0m",
  "\x1b]8;;javascript:alert(1)\x07<b>link</b>\x1b]8;;\x07",
])("draws %j as text only", (line) => {
  const { container } = render(<AnsiText text={line} />);
  expect(container.querySelector("img, script, b, a")).toBeNull();
  expect(container.textContent).toBe(parseAnsi(line).map((s) => s.text).join(""));
  expect(container.textContent).toContain("<");
});

it("draws coloured runs as spans with inline colours and plain runs as bare text", () => {
  const { container } = render(<AnsiText text={"ok \x1b[31;48;5;21mbad\x1b[0m end"} />);
  const spans = container.querySelectorAll("span");
  expect(spans).toHaveLength(1);
  expect(spans[0]?.textContent).toBe("bad");
  expect(spans[0]?.style.color).toBe("#cd3131");
  expect(spans[0]?.style.backgroundColor).toBe("rgb(0, 0, 255)");
  expect(container.textContent).toBe("ok bad end");
});
