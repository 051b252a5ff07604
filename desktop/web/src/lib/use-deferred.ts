// Drawing a long list in turns: `useDeferred(eager)` is true from the first drawing when `eager`,
// else false at first and true from a later task. The deferred parts are taken in the order they
// asked, `DEFERRED_BATCH` at a time, each batch in a task of its own after the one before was drawn,
// so that a long list draws its first parts (the ones in view) at once and the rest right after,
// without holding the page meanwhile. Once true it stays true for the life of its component.
import { useEffect, useState } from "react";

export const DEFERRED_BATCH = 24;

const waiting: (() => void)[] = [];
let queued = false;

function drawNextBatch() {
  queued = false;
  for (const wake of waiting.splice(0, DEFERRED_BATCH)) wake();
  queueBatch();
}

function queueBatch() {
  if (queued || waiting.length === 0) return;
  queued = true;
  setTimeout(drawNextBatch, 0);
}

export function useDeferred(eager: boolean): boolean {
  const [ready, setReady] = useState(eager);
  useEffect(() => {
    if (ready) return;
    const wake = () => setReady(true);
    waiting.push(wake);
    queueBatch();
    return () => {
      const at = waiting.indexOf(wake);
      if (at >= 0) waiting.splice(at, 1);
    };
  }, [ready]);
  return ready;
}
