// The control API's address as a text names it. In an ordinary browser the page may be given it in
// its own address as the query parameter "api" (http://127.0.0.1:4000/?api=
// http://127.0.0.1:7333). Only a plain-HTTP loopback origin is taken (127.0.0.1, localhost or [::1],
// any port, no path, at most 100 characters), so that a link cannot send the page's requests, the
// stored overrides among them, to another host; anything else falls back to DEFAULT_API_URL with a
// console warning. (Inside the desktop shell the shell gives it: api-address.ts.)
import { isLoopbackHost } from "../lib/loopback-host";
import { DEFAULT_API_URL } from "./control-api-client";

const MAX_URL_LENGTH = 100;

// The origin the text names when it is a plain-HTTP loopback origin, else null.
export function loopbackApiOrigin(text: string): string | null {
  if (text.length > MAX_URL_LENGTH || !URL.canParse(text)) return null;
  const url = new URL(text);
  const bare = url.username === "" && url.password === "" && url.pathname === "/" && url.search === "" && url.hash === "";
  if (url.protocol !== "http:" || !isLoopbackHost(url.hostname) || !bare) return null;
  return url.origin;
}

function checked(text: string, from: string): string {
  const origin = loopbackApiOrigin(text);
  if (origin === null) console.warn(`Ignoring the API address given by ${from}:`, text.slice(0, MAX_URL_LENGTH));
  return origin ?? DEFAULT_API_URL;
}

// The API address given in the page's own address, else DEFAULT_API_URL.
export function pageApiUrl(pageAddress: string): string {
  const given = URL.canParse(pageAddress) ? new URL(pageAddress).searchParams.get("api") : null;
  return given === null ? DEFAULT_API_URL : checked(given, "the page address");
}
