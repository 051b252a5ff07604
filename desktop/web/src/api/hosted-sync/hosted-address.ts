// The rule for a hosted API address that credentials may be sent to: an https address, or an http
// address of the loopback host (127.0.0.1, ::1 or localhost), which local tests and development use.
// Anything else is refused before a request is made, with one of the two texts below.
import { isLoopbackHost } from "../../lib/loopback-host";

export const INVALID_ADDRESS = "The API server address is not a valid URL";
export const INSECURE_ADDRESS = "The API server address must use https (http only for 127.0.0.1, ::1 or localhost)";

// The text of the refusal, or null when the address may be used.
export function hostedAddressProblem(apiServer: string): string | null {
  if (!URL.canParse(apiServer)) return INVALID_ADDRESS;
  const url = new URL(apiServer);
  if (url.protocol === "https:") return null;
  if (url.protocol === "http:" && isLoopbackHost(url.hostname)) return null;
  return INSECURE_ADDRESS;
}
