// A modal sheet that slides in from the bottom edge over a dimmed backdrop, as wide as the window,
// its height a percentage of the window's height, with a close button (labelled "Close") at its top
// right. Escape, the close button and a click on the backdrop dismiss it, each reported as
// `onOpenChange(false)`. The content fills the rest of the sheet and scrolls on its own.
//
// Its top edge is a drag handle: pressing the primary button there remembers the pointer's vertical
// position and the height; each move while the button is held sets the height to that height plus
// the upward distance moved, in percent of the window's inner height, held between `minHeight` and
// `maxHeight`; releasing ends the drag. Move and release are listened to on the document, and only
// during a drag.
//
// Two looks, chosen by `keepHeight`:
// - true (the dashboard's sheets): a 12-pixel dark grey handle with a small centred bar and the
//   resize pointer over the handle; the height starts at `defaultHeight` and is kept across closing
//   and opening while the sheet lives.
// - false (the service card's sheet): a thin bar along the top edge, blue while hovered; the height
//   returns to `defaultHeight` at every opening and whenever `defaultHeight` changes while open, and
//   the whole document shows the resize pointer during a drag.
import { memo, type MouseEvent as ReactMouseEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { mergeClassNames } from "../../lib/merge-class-names";
import { DialogTitle, ModalDialog } from "../ui/dialog";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children: ReactNode;
  defaultHeight?: number;
  minHeight?: number;
  maxHeight?: number;
  keepHeight?: boolean;
  // The sheet's accessible name, for content that has no title of its own (a `SheetTitle`).
  title?: string;
  // A dark sheet (for content drawn dark) keeps a strip at its right for the close button.
  dark?: boolean;
}

export const clampHeight = (height: number, min: number, max: number) => Math.min(max, Math.max(min, height));

export const ResizableBottomSheet = memo(function ResizableBottomSheet(props: Props) {
  const { open, onOpenChange, children, defaultHeight = 30, minHeight = 20, maxHeight = 80, keepHeight = false, title, dark = false } = props;
  const [height, setHeight] = useState(defaultHeight);
  const drag = useRef<{ y: number; height: number } | null>(null);
  const stopDrag = useRef<() => void>(() => {});

  useEffect(() => {
    if (open && !keepHeight) setHeight(defaultHeight);
  }, [open, defaultHeight, keepHeight]);

  // A drag under way ends with the sheet.
  useEffect(() => () => stopDrag.current(), []);

  const startDrag = (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag.current = { y: event.clientY, height };
    const move = (e: MouseEvent) => {
      const start = drag.current;
      if (!start) return;
      setHeight(clampHeight(start.height + ((start.y - e.clientY) / window.innerHeight) * 100, minHeight, maxHeight));
    };
    const up = () => stopDrag.current();
    stopDrag.current = () => {
      drag.current = null;
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      if (!keepHeight) document.body.style.cursor = "";
      stopDrag.current = () => {};
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
    if (!keepHeight) document.body.style.cursor = "ns-resize";
  };

  return (
    <ModalDialog
      open={open}
      onOpenChange={onOpenChange}
      slot="bottom-sheet"
      undescribed
      className={mergeClassNames(
        "fixed inset-x-0 bottom-0 z-50 flex flex-col overflow-hidden border-t shadow-lg",
        dark ? "bg-gray-900 text-gray-300" : "bg-background",
      )}
      style={{ height: `${height}vh` }}
    >
      {title && <DialogTitle className="sr-only">{title}</DialogTitle>}
      {keepHeight ? (
        <div
          data-testid="sheet-handle"
          onMouseDown={startDrag}
          className="flex h-3 shrink-0 cursor-ns-resize items-center justify-center bg-gray-700 hover:bg-gray-600"
        >
          <div className="h-0.5 w-10 rounded bg-gray-400" />
        </div>
      ) : (
        <div data-testid="sheet-handle" onMouseDown={startDrag} className="h-1 shrink-0 cursor-ns-resize bg-gray-200 hover:bg-blue-500" />
      )}
      <div className={mergeClassNames("flex min-h-0 flex-1 flex-col", dark && "pr-10")}>{children}</div>
    </ModalDialog>
  );
});

// The sheet's title as its content draws it.
export const SheetTitle = DialogTitle;
