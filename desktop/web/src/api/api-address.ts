// Where the control API is, over the page's life. `current()` is the base URL to send to now, or
// null while the page knows none; a request made then is not sent at all (the client fails it as a
// connection failure). `lost(url)` says that a request to `url` got no answer. `subscribe` follows
// the changes (the new base URL, or null when the page dropped it).
//
// In an ordinary browser the address is fixed: the page's own (?api=, see api-url.ts). Inside the
// desktop shell the shell gives it (command "get_api_base_url"), and only an address it trusts:
// while it has none, its answer does not come. The page drops the address it has, and asks again,
// after every connection failure to it and at each "api:address-changed" event of the shell (the
// shell withdrew or changed its address); an answer to an ask made before the latest drop is not
// taken. An answer that is no loopback origin, or a failed ask, counts as none and is asked again
// a second later. There is no fallback address inside the shell.
import { isInsideShell, invokeShellCommand, listenToShell } from "../shell/bridge";
import { loopbackApiOrigin, pageApiUrl } from "./api-url";

export const ADDRESS_CHANGED_EVENT = "api:address-changed";
export const ASK_AGAIN_MS = 1_000;

export interface ApiAddress {
  current(): string | null;
  lost(url: string): void;
  subscribe(listener: (url: string | null) => void): () => void;
}

const withoutSlash = (url: string) => (url.endsWith("/") ? url.slice(0, -1) : url);

export function fixedApiAddress(url: string): ApiAddress {
  const base = withoutSlash(url);
  return { current: () => base, lost: () => {}, subscribe: () => () => {} };
}

export function shellApiAddress(): ApiAddress {
  let known: string | null = null;
  let drops = 0;
  let askedAt: number | null = null; // the drop count of the ask under way
  const listeners = new Set<(url: string | null) => void>();
  const tell = () => {
    for (const listener of listeners) listener(known);
  };

  const ask = () => {
    if (askedAt === drops) return;
    const at = drops;
    askedAt = at;
    const answered = (url: string | null) => {
      if (at !== drops) return;
      askedAt = null;
      if (url === null) {
        setTimeout(ask, ASK_AGAIN_MS);
        return;
      }
      known = url;
      tell();
    };
    invokeShellCommand("get_api_base_url").then(
      (answer) => {
        const url = typeof answer === "string" ? loopbackApiOrigin(answer) : null;
        if (url === null) console.warn("Ignoring the API address given by the shell:", String(answer).slice(0, 100));
        answered(url);
      },
      (error: unknown) => {
        console.error("Failed to get the API address from the shell:", error);
        answered(null);
      },
    );
  };

  const drop = () => {
    drops += 1;
    const had = known;
    known = null;
    if (had !== null) tell();
    ask();
  };

  listenToShell(ADDRESS_CHANGED_EVENT, drop);
  ask();
  return {
    current: () => known,
    lost(url) {
      if (known !== null && url === known) drop();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The address of this page: the shell's inside the shell, else the page's own.
export function pageApiAddress(pageAddress: string): ApiAddress {
  return isInsideShell() ? shellApiAddress() : fixedApiAddress(pageApiUrl(pageAddress));
}
