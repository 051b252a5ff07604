// The first of a run of values whose fields are alike, one by one (Object.is): a value made again
// at every drawing from data that did not change keeps its identity, so a part that compares its
// properties by identity is not drawn again.
import { useState } from "react";

function sameFields<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
}

export function useSameWhileEqual<T extends object>(value: T): T {
  const [kept, setKept] = useState(value);
  if (kept === value || sameFields(kept, value)) return kept;
  setKept(value);
  return value;
}
