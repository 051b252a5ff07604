// The client of the maker's hosted account and sync API: sign-in, the signed-in user's
// organizations, and the creation of a sync client for one organization. Each call makes one
// request (no retry) to the API server address followed directly by its path, and either yields its
// result or fails with an Error whose message is what the user is shown:
// - an address that is neither https nor http on a loopback host: the texts of hosted-address.ts,
//   before any request;
// - no answer within 30 s: "The hosted sync service did not answer within 30 s";
// - no connection (network, name, TLS, a refused cross-origin request): fetch's own error;
// - a refused answer (status outside 200..299): signIn and createRelaydockClient take the body's
//   JSON `message`, else its `error`, else (body no JSON) the status text, else "Authentication
//   failed" / "Failed to create relaydock client"; fetchOrganizations gives "Failed to fetch
//   organizations: " and the status text;
// - an accepted answer that is no JSON: the JSON reader's error; one without the fields the caller
//   needs: "Invalid authentication response", "Authentication token not received", "Invalid
//   organizations response", "Invalid relaydock client response".
// The password and the token go only into the requests; no call writes them anywhere else.
import { nonEmptyText } from "../../lib/text";
import { withTimeLimit } from "../time-limit";
import { hostedAddressProblem } from "./hosted-address";

export const HOSTED_TIMEOUT_MS = 30_000;
export const HOSTED_TIMEOUT_MESSAGE = "The hosted sync service did not answer within 30 s";

export interface HostedUser {
  id: string;
  email: string;
  name: string;
}

export interface SignInResult {
  user: HostedUser;
  token: string;
}

// Further fields of the hosted answers are carried along unread.
export interface Organization {
  id: string;
  name: string;
  type: string;
  description?: string;
  picUrl?: string;
  [field: string]: unknown;
}

export interface RelaydockClient {
  id: string;
  organization: string;
  [field: string]: unknown;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// One exchange with the hosted API under the time limit; `read` turns the answer into the result.
function exchange<T>(apiServer: string, path: string, init: RequestInit, read: (response: Response) => Promise<T>): Promise<T> {
  const problem = hostedAddressProblem(apiServer);
  if (problem !== null) return Promise.reject(new Error(problem));
  return withTimeLimit(
    HOSTED_TIMEOUT_MS,
    async (signal) => read(await fetch(apiServer + path, { ...init, signal })),
    (error, timedOut) => {
      if (timedOut) return new Error(HOSTED_TIMEOUT_MESSAGE, { cause: error });
      return error instanceof Error ? error : new Error(String(error));
    },
  );
}

// The message of a refused sign-in or creation (see the header).
async function refusal(response: Response, fallback: string): Promise<Error> {
  const text = await response.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return new Error(nonEmptyText(response.statusText) ?? fallback);
  }
  const fields = isObject(body) ? body : {};
  return new Error(nonEmptyText(fields.message) ?? nonEmptyText(fields.error) ?? fallback);
}

async function jsonOf(response: Response): Promise<unknown> {
  return JSON.parse(await response.text()) as unknown;
}

export function signIn(apiServer: string, email: string, password: string): Promise<SignInResult> {
  const init = {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json" },
    body: JSON.stringify({ email, password }),
  };
  return exchange(apiServer, "/auth/sign-in/email", init, async (response) => {
    if (!response.ok) throw await refusal(response, "Authentication failed");
    const body = await jsonOf(response);
    const user = isObject(body) ? body.user : undefined;
    if (!isObject(user) || user.id === undefined || user.id === null) throw new Error("Invalid authentication response");
    const token = (body as Json).token;
    if (token === undefined || token === null || token === "") throw new Error("Authentication token not received");
    return { user: { id: String(user.id), email: String(user.email ?? ""), name: String(user.name ?? "") }, token: String(token) };
  });
}

// The organization of every membership record that has one, in the answer's order.
export function fetchOrganizations(apiServer: string, userId: string, token: string): Promise<Organization[]> {
  const path = `/organization-members?uid=${encodeURIComponent(userId)}&$expand=organization`;
  const init = { method: "GET", headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` } };
  return exchange(apiServer, path, init, async (response) => {
    if (!response.ok) {
      await response.text();
      throw new Error(`Failed to fetch organizations: ${response.statusText}`);
    }
    const body = await jsonOf(response);
    const records = isObject(body) ? body.data : undefined;
    if (!Array.isArray(records)) throw new Error("Invalid organizations response");
    return records.flatMap((record: unknown) =>
      isObject(record) && isObject(record.organization) ? [record.organization as Organization] : [],
    );
  });
}

export function createRelaydockClient(apiServer: string, organizationId: string, token: string): Promise<RelaydockClient> {
  const init = {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify({ organization: organizationId }),
  };
  return exchange(apiServer, "/system-relaydocks", init, async (response) => {
    if (!response.ok) throw await refusal(response, "Failed to create relaydock client");
    const body = await jsonOf(response);
    if (!isObject(body) || body.id === undefined || body.id === null || body.organization === undefined || body.organization === null) {
      throw new Error("Invalid relaydock client response");
    }
    return { ...body, id: String(body.id), organization: String(body.organization) };
  });
}
