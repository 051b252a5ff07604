// Shows a JSON value as a tree of collapsible nodes, coloured by kind. A non-empty `searchTerm`
// narrows the tree to the entries that mention it (see narrowJson); when nothing is left it shows an
// empty object. The narrowing is redone only when `data` or `searchTerm` change, and the viewer
// draws again only when one of its properties changes, so a caller that redraws on every poll does
// not rebuild an unchanged tree.
import { memo, useMemo } from "react";
import { JsonNode } from "./JsonNode";
import { narrowJson } from "./narrow-json";

export interface JsonViewerProps {
  data: unknown;
  defaultExpanded?: boolean;
  maxDepth?: number;
  searchTerm?: string;
}

export const JsonViewer = memo(function JsonViewer({ data, defaultExpanded = true, maxDepth = 3, searchTerm = "" }: JsonViewerProps) {
  const shown = useMemo(() => narrowJson(data, searchTerm) ?? {}, [data, searchTerm]);
  return (
    <div className="min-h-[200px] overflow-x-auto font-mono text-sm" data-slot="json-viewer">
      <JsonNode value={shown} depth={0} defaultExpanded={defaultExpanded} maxDepth={maxDepth} isLast />
    </div>
  );
});
