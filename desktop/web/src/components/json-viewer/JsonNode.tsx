// One value of the JSON tree and, for a non-empty list or object, its entries below it. A node
// starts expanded when `defaultExpanded` is set and its depth is below `maxDepth`; after that only
// its chevron button changes it. Every text (keys and values alike) is drawn as a plain text node.
import { ChevronDown, ChevronRight } from "lucide-react";
import { memo, useState } from "react";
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

function Comma({ isLast }: { isLast: boolean }) {
  return isLast ? null : <span className={grey}>,</span>;
}

function KeyLabel({ keyName }: { keyName?: string }) {
  if (keyName === undefined) return null;
  return (
    <>
      <span className="text-blue-600 dark:text-blue-400">"{keyName}"</span>
      <span className={grey}>: </span>
    </>
  );
}

function Scalar({ value }: { value: unknown }) {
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

export const JsonNode = memo(function JsonNode({ keyName, value, depth, defaultExpanded, maxDepth, isLast }: JsonNodeProps) {
  const [expanded, setExpanded] = useState(defaultExpanded && depth < maxDepth);

  if (!isContainer(value)) {
    return (
      <div>
        <KeyLabel keyName={keyName} />
        <Scalar value={value} />
        <Comma isLast={isLast} />
      </div>
    );
  }

  const isList = Array.isArray(value);
  const [open, close] = isList ? ["[", "]"] : ["{", "}"];
  const count = isList ? value.length : Object.keys(value).length;
  if (count === 0) {
    return (
      <div>
        <KeyLabel keyName={keyName} />
        <span className={grey}>{open + close}</span>
        <Comma isLast={isLast} />
      </div>
    );
  }

  const Chevron = expanded ? ChevronDown : ChevronRight;
  const toggle = (
    <button
      type="button"
      className="inline-flex items-center hover:bg-gray-100 dark:hover:bg-gray-800 rounded-sm"
      aria-expanded={expanded}
      onClick={() => setExpanded((now) => !now)}
    >
      <Chevron className="size-3" aria-hidden="true" />
      <span className={grey}>{open}</span>
    </button>
  );

  if (!expanded) {
    return (
      <div>
        <KeyLabel keyName={keyName} />
        {toggle}
        <span className="text-xs text-muted-foreground">
          {count} {isList ? "items" : "keys"}
        </span>
        <span className={grey}>{close}</span>
        <Comma isLast={isLast} />
      </div>
    );
  }

  const entries = entriesOf(value);
  return (
    <div>
      <div>
        <KeyLabel keyName={keyName} />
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
        <Comma isLast={isLast} />
      </div>
    </div>
  );
});
