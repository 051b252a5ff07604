// One clock for every part of the page that shows a time moving by the second (the uptime of each
// service card): a single timer however many parts follow it, running only while one does, so that
// a list of many cards ticks in one drawing a second rather than one timer and one drawing per card.
//
// `useSecondClock(on)` draws its component again at each tick while `on`, and answers the number
// of ticks so far. `useTicksSince(key, on)` does the same and answers the ticks since the drawing
// that first saw `key` (0 again whenever it changes).
import { useState, useSyncExternalStore } from "react";

const followers = new Set<() => void>();
let timer: ReturnType<typeof setInterval> | undefined;
let ticks = 0;

function follow(follower: () => void): () => void {
  followers.add(follower);
  if (timer === undefined) {
    timer = setInterval(() => {
      ticks++;
      for (const each of followers) each();
    }, 1000);
  }
  return () => {
    followers.delete(follower);
    if (followers.size === 0 && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
}

const stayStill = () => () => {};
const currentTicks = () => ticks;

export function useSecondClock(on: boolean): number {
  return useSyncExternalStore(on ? follow : stayStill, currentTicks);
}

export function useTicksSince(key: unknown, on: boolean): number {
  const ticks = useSecondClock(on);
  const [since, setSince] = useState({ key, ticks });
  if (!Object.is(since.key, key)) {
    setSince({ key, ticks });
    return 0;
  }
  return ticks - since.ticks;
}
