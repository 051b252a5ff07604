// Copies a text to the clipboard and, once the write succeeded, sets `copied` for 2000 ms. A
// refused write goes to the console as "Failed to copy:" and leaves the mark unset.
import { useCallback, useEffect, useRef, useState } from "react";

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
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.error("Failed to copy:", error);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MARK_MS);
  }, []);
  return { copied, copy };
}
