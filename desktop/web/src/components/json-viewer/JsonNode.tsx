// One value of the JSON tree and, for a non-empty list or object, its entries below it. A node
// starts expanded when `defaultExpanded` is set and its depth is below `maxDepth`; after that only
// its chevron button changes it. Every text (keys and values alike) is drawn as a plain text node.
// The key, the value and the comma of a line are parts of the node itself, not components, and an
// expanded entry's block is skipped by the browser's style and layout while it is off screen, so a
// tree of thousands of lines draws quickly. Such a block clips what goes past its sides, so one
// that holds a line too long for it, once drawn, is drawn as usual again and the viewer scrolls
// sideways to it.
import { memo, type ReactNode, useEffect, useRef, useState } from "react";
import { isContainer } from "./narrow-json";

export interface JsonNodeProps {
  keyName?: string;
  value: unknown;
  depth: number;
  defaultExpanded: boolean;
  maxDepth: number;
  isLast: boolean;
}

const grey = "text-gray-500 dark:text-gray-400";
// The height of a line of the viewer's text (text-sm), in rem.
const lineHeight = 1.25;

const comma = <span className={grey}>,</span>;
// The chevron of a node's button: right while collapsed, down while expanded (index.css).
const chevronRight = <span className="json-chevron size-3" aria-hidden="true" />;
const chevronDown = <span className="json-chevron size-3 rotate-90" aria-hidden="true" />;

function commaUnless(isLast: boolean) {
  return isLast ? null : comma;
}

function keyLabel(keyName?: string) {
  if (keyName === undefined) return null;
  return (
    <>
      <span className="text-blue-600 dark:text-blue-400">"{keyName}"</span>
      <span className={grey}>: </span>
    </>
  );
}

function scalar(value: unknown) {
  if (value === null) return <span className={grey}>null</span>;
  switch (typeof value) {
    case "string":
      return <span className="text-green-600 dark:text-green-400">"{value}"</span>;
    case "number":
      return <span className="text-blue-600 dark:text-blue-400">{String(value)}</span>;
    case "boolean":
      return <span className="text-purple-600 dark:text-purple-400">{String(value)}</span>;
    default:
      // An entry kept for its key whose container kept nothing under the search term.
      return <span className={grey}>undefined</span>;
  }
}

// The entries a node draws: an object's keys, or a list's positions that hold an element (a
// narrowed list has holes where its dropped elements were).
function entriesOf(value: object): [string | undefined, unknown][] {
  if (Array.isArray(value)) {
    const entries: [undefined, unknown][] = [];
    value.forEach((element) => entries.push([undefined, element]));
    return entries;
  }
  return Object.entries(value);
}

// Whether the browser tells when it starts or stops skipping a block; one that does not never skips.
const skippingWatched = typeof window !== "undefined" && "ContentVisibilityAutoStateChangeEvent" in window;

// A block that the browser skips while it is off screen (when `skippable`); until it has been drawn
// once it stands for `lines` lines. A skipped block clips what goes past its sides: when it is
// drawn and a line goes past them, it and the blocks around it are no longer skipped.
function SkippedOffScreen({ skippable: wanted, lines, children }: { skippable: boolean; lines: number; children: ReactNode }) {
  const skippable = wanted && skippingWatched;
  const block = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = block.current;
    if (!skippable || !element) return;
    const check = (event: Event) => {
      if ((event as Event & { skipped?: boolean }).skipped || element.scrollWidth <= element.clientWidth) return;
      for (let around: HTMLElement | null = element; around; around = around.parentElement?.closest<HTMLElement>("[data-skippable]") ?? null) {
        around.style.contentVisibility = "visible";
      }
    };
    element.addEventListener("contentvisibilityautostatechange", check);
    return () => element.removeEventListener("contentvisibilityautostatechange", check);
  }, [skippable]);
  if (!skippable) return <div>{children}</div>;
  return (
    <div ref={block} data-skippable className="[content-visibility:auto]" style={{ containIntrinsicSize: `auto ${lines * lineHeight}rem` }}>
      {children}
    </div>
  );
}

export const JsonNode = memo(function JsonNode({ keyName, value, depth, defaultExpanded, maxDepth, isLast }: JsonNodeProps) {
  const [expanded, setExpanded] = useState(defaultExpanded && depth < maxDepth);

  if (!isContainer(value)) {
    return (
      <div>
        {keyLabel(keyName)}
        {scalar(value)}
        {commaUnless(isLast)}
      </div>
    );
  }

  const isList = Array.isArray(value);
  const [open, close] = isList ? ["[", "]"] : ["{", "}"];
  const count = isList ? value.length : Object.keys(value).length;
  if (count === 0) {
    return (
      <div>
        {keyLabel(keyName)}
        <span className={grey}>{open + close}</span>
        {commaUnless(isLast)}
      </div>
    );
  }

  const toggle = (
    <button
      type="button"
      className="inline-flex items-center hover:bg-gray-100 dark:hover:bg-gray-800 rounded-sm"
      aria-expanded={expanded}
      onClick={() => setExpanded((now) => !now)}
    >
      {expanded ? chevronDown : chevronRight}
      <span className={grey}>{open}</span>
    </button>
  );

  if (!expanded) {
    return (
      <div>
        {keyLabel(keyName)}
        {toggle}
        <span className="text-xs text-muted-foreground">
          {count} {isList ? "items" : "keys"}
        </span>
        <span className={grey}>{close}</span>
        {commaUnless(isLast)}
      </div>
    );
  }

  const entries = entriesOf(value);
  return (
    <SkippedOffScreen skippable={depth > 0} lines={entries.length + 2}>
      <div>
        {keyLabel(keyName)}
        {toggle}
      </div>
      <div className="pl-4">
        {entries.map(([key, element], index) => (
          <JsonNode
            key={key ?? index}
            keyName={key}
            value={element}
            depth={depth + 1}
            defaultExpanded={defaultExpanded}
            maxDepth={maxDepth}
            isLast={index === entries.length - 1}
          />
        ))}
      </div>
      <div>
        <span className={grey}>{close}</span>
        {commaUnless(isLast)}
      </div>
    </SkippedOffScreen>
  );
});
