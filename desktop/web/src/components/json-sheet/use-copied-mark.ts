// Copies a text to the clipboard and, once the write succeeded, sets `copied` for 2000 ms. A
// refused write goes to the console as "Failed to copy:" and leaves the mark unset.
import { useCallback, useEffect, useRef, useState } from "react";
import { copyText } from "../ui/clipboard";

export const COPIED_MARK_MS = 2_000;

export function useCopiedMark(): { copied: boolean; copy: (text: string) => Promise<void> } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = useCallback(async (text: string) => {
    if (!(await copyText(text)).copied) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MARK_MS);
  }, []);
  return { copied, copy };
}
