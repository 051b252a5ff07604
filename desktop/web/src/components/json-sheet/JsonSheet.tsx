// A resizable bottom sheet (65 % of the window's height, 25 % to 90 %) that shows one JSON value:
// a header with the title, the subtitle, a "Search JSON..." field and a "Copy" button, and below it
// the JSON viewer filtered by the search text, or a spinner while `loading`. The caller hands in
// the value already masked. "Copy" writes the whole value, not the filtered view, as JSON indented
// by two spaces: by default it waits for the write and then reads "Copied" for 2000 ms; a caller's
// `onCopy` replaces that. Dismissing the sheet empties its search text.
import { Check, Copy, Loader2, Search } from "lucide-react";
import { memo, type ReactNode, useState } from "react";
import { ResizableBottomSheet, SheetTitle } from "../bottom-sheet/ResizableBottomSheet";
import { JsonViewer } from "../json-viewer/JsonViewer";
import { Button } from "../ui/button";
import { Input } from "../ui/input";
import { useCopiedMark } from "./use-copied-mark";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  subtitle: ReactNode;
  data: unknown;
  keepHeight?: boolean;
  loading?: boolean;
  onCopy?: (text: string) => void;
}

export const JsonSheet = memo(function JsonSheet({ open, onOpenChange, title, subtitle, data, keepHeight = false, loading = false, onCopy }: Props) {
  const [search, setSearch] = useState("");
  const { copied, copy } = useCopiedMark();
  const changeOpen = (next: boolean) => {
    if (!next) setSearch("");
    onOpenChange(next);
  };
  const copyAll = () => {
    const text = JSON.stringify(data, null, 2);
    if (onCopy) onCopy(text);
    else void copy(text);
  };
  return (
    <ResizableBottomSheet open={open} onOpenChange={changeOpen} defaultHeight={65} minHeight={25} maxHeight={90} keepHeight={keepHeight}>
      <div className="flex flex-wrap items-center justify-between gap-3 border-b px-4 py-3 pr-12">
        <div className="min-w-0">
          <SheetTitle className="font-semibold">{title}</SheetTitle>
          <p className="truncate text-sm text-muted-foreground">{subtitle}</p>
        </div>
        <div className="flex items-center gap-2">
          <div className="relative">
            <Search className="absolute top-1/2 left-2 size-4 -translate-y-1/2 text-muted-foreground" />
            <Input className="h-8 w-56 pl-8" placeholder="Search JSON..." value={search} onChange={(e) => setSearch(e.target.value)} />
          </div>
          <Button variant="outline" size="sm" onClick={copyAll}>
            {copied ? <Check /> : <Copy />}
            {copied ? "Copied" : "Copy"}
          </Button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-4">
        {loading ? (
          <div className="flex justify-center py-8">
            <Loader2 className="size-6 animate-spin text-muted-foreground" aria-label="Loading" />
          </div>
        ) : (
          <JsonViewer data={data} defaultExpanded maxDepth={3} searchTerm={search} />
        )}
      </div>
    </ResizableBottomSheet>
  );
});
