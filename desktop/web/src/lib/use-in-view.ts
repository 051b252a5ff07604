// Whether an element is in the window or near it, for parts that need to be drawn again only while
// they can be seen (the uptime of each of hundreds of service cards, drawn again every second).
// One observer serves the whole page however many elements it follows.
//
// `useInView(target)` answers true until the observer has said that the element is out of view
// (and always where the browser has no IntersectionObserver), then false until it comes within
// `NEAR` of the window again. The element is the one `target` holds after the drawing.
//
// Thread rules: the page's main thread only.
import { type RefObject, useEffect, useState } from "react";

// How far outside the window an element still counts as in view: a part scrolled in is then drawn
// afresh before it shows.
const NEAR = "300px";

const followers = new Map<Element, (inView: boolean) => void>();
let observer: IntersectionObserver | null = null;

function watch(element: Element, tell: (inView: boolean) => void): () => void {
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) followers.get(entry.target)?.(entry.isIntersecting);
    },
    { rootMargin: NEAR },
  );
  followers.set(element, tell);
  observer.observe(element);
  return () => {
    followers.delete(element);
    observer?.unobserve(element);
  };
}

export function useInView(target: RefObject<Element | null>): boolean {
  const [inView, setInView] = useState(true);
  useEffect(() => {
    const element = target.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    return watch(element, setInView);
  }, [target]);
  return inView;
}
