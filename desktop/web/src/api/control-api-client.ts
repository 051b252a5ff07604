// ControlApiClient: the front end's one road to the control API. Every failure reaches the caller as
// an ApiError (see api-error.ts), except the parse failure of the two methods that take JSON text,
// which fail with the parser's own error before any request is sent.
//
// One exchange sends "Content-Type" and "Accept" as "application/json" (no API key), a body only when
// the method has one, and is limited to 10 s from sending to the end of reading the answer's body.
// A 2xx answer is a success: 204 gives no value, any other the body parsed as JSON. A method that
// gives a value checks the answer against its record's schema (types.ts), so the store never holds
// a record of another shape. Failures of the exchange itself: out of time gives 408 "Request
// timeout"; no answer at all gives 0 "Network error"; anything else (a success body that is not
// JSON, or not of the record's shape, a 204 included) gives 500 "Unknown error" with its own message.
// Only the status call is retried: up to `retryAttempts` attempts, `retryDelay` ms apart.
//
// The base URL comes from an ApiAddress (api-address.ts): a call made while it knows none is not
// sent and fails at once as a connection failure (0 "Network error"), and a call that got no answer
// tells the address, so that inside the desktop shell the page asks the shell again.
//
// The client keeps no state beyond its settings; calls may overlap freely.
import * as v from "valibot";
import { type ApiAddress, fixedApiAddress } from "./api-address";
import { ApiError } from "./api-error";
import { handleErrorResponse } from "./error-response";
import { withTimeLimit } from "./time-limit";
import {
  type HealthInfo,
  healthInfoSchema,
  type LogEntry,
  logEntrySchema,
  type Manifest,
  manifestSchema,
  type OrchestratorStatus,
  orchestratorStatusSchema,
  pageSchema,
  type PaginatedResponse,
  type ServiceInstance,
  serviceInstanceSchema,
  type ServiceOverrides,
  serviceOverridesSchema,
} from "./types";

const servicePage = pageSchema(serviceInstanceSchema);
const manifestPage = pageSchema(manifestSchema);
const logPage = pageSchema(logEntrySchema);

export const DEFAULT_API_URL = "http://127.0.0.1:7340";
export const REQUEST_TIMEOUT_MS = 10_000;

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function exchangeFailure(error: unknown, timedOut: boolean, endpoint: string): ApiError {
  if (timedOut) return new ApiError(408, "Request timeout", "The request took too long to complete", endpoint);
  if (error instanceof ApiError) return error;
  // fetch rejects with a TypeError when no answer came (refused, reset, unreachable).
  if (error instanceof TypeError) {
    return new ApiError(0, "Network error", "Failed to connect to the Corvane service", endpoint);
  }
  const message = error instanceof Error && error.message !== "" ? error.message : "An unknown error occurred";
  return new ApiError(500, "Unknown error", message, endpoint);
}

// The answer as its record, or a failure that names the first field of another shape
// ("data: Invalid key: Expected "data" but received undefined"). The schemas only check: the
// answer itself is passed on, its fields in the order the API wrote them (a JSON view shows them so).
function checked<T>(schema: v.GenericSchema<unknown, T>, answer: unknown): T {
  const result = v.safeParse(schema, answer);
  if (result.success) return answer as T;
  const [issue] = result.issues;
  const path = v.getDotPath(issue);
  throw new Error(`Unexpected answer: ${path === null ? "" : `${path}: `}${issue.message}`);
}

function servicePath(name: string, action?: string): string {
  const path = `/api/services/${encodeURIComponent(name)}`;
  return action === undefined ? path : `${path}/${action}`;
}

export const NO_ADDRESS_DETAILS = "Waiting for the desktop shell to give the service's address";

export class ControlApiClient {
  // Where the calls go; a fixed address given as text has one trailing "/" removed.
  readonly address: ApiAddress;
  readonly retryAttempts = 10;
  readonly retryDelay = 500;

  constructor(address: string | ApiAddress = DEFAULT_API_URL) {
    this.address = typeof address === "string" ? fixedApiAddress(address) : address;
  }

  // The base address calls go to now; null while none is known.
  get baseUrl(): string | null {
    return this.address.current();
  }

  getManifest(): Promise<Manifest> {
    return this.read(manifestSchema, "GET", "/api/manifest");
  }

  // The control API has no such route: this always fails with its not-found error.
  getResolvedManifest(): Promise<unknown> {
    return this.read(v.unknown(), "GET", "/api/manifest/resolved");
  }

  async listManifestVersions(): Promise<PaginatedResponse<Manifest>> {
    try {
      return await this.read(manifestPage, "GET", "/api/manifest/history");
    } catch (error) {
      if (!(error instanceof ApiError) || error.status !== 404) throw error;
      console.warn("listManifestVersions: Falling back to /api/manifest/versions endpoint");
      return this.read(manifestPage, "GET", "/api/manifest/versions");
    }
  }

  async setManifest(manifestJson: string): Promise<Manifest> {
    const manifest: unknown = JSON.parse(manifestJson);
    return this.read(manifestSchema, "POST", "/api/manifest", manifest);
  }

  setManifestFromFile(path: string): Promise<Manifest> {
    return this.read(manifestSchema, "POST", "/api/manifest/file", { path });
  }

  setManifestFromUrl(url: string): Promise<Manifest> {
    return this.read(manifestSchema, "POST", "/api/manifest/url", { url });
  }

  refreshManifest(): Promise<Manifest> {
    return this.read(manifestSchema, "POST", "/api/manifest/refresh");
  }

  getServiceOverrides(): Promise<ServiceOverrides> {
    return this.read(serviceOverridesSchema, "GET", "/api/services/overrides");
  }

  async setServiceOverrides(overridesJson: string): Promise<void> {
    const overrides: unknown = JSON.parse(overridesJson);
    return this.send("POST", "/api/services/overrides", overrides);
  }

  clearServiceOverrides(): Promise<void> {
    return this.send("DELETE", "/api/services/overrides");
  }

  listServices(): Promise<PaginatedResponse<ServiceInstance>> {
    return this.read(servicePage, "GET", "/api/services");
  }

  getService(name: string): Promise<ServiceInstance> {
    return this.read(serviceInstanceSchema, "GET", servicePath(name));
  }

  startService(name: string): Promise<void> {
    return this.send("POST", servicePath(name, "start"));
  }

  stopService(name: string): Promise<void> {
    return this.send("POST", servicePath(name, "stop"));
  }

  restartService(name: string): Promise<void> {
    return this.send("POST", servicePath(name, "restart"));
  }

  checkServiceHealth(name: string): Promise<HealthInfo> {
    return this.read(healthInfoSchema, "POST", servicePath(name, "healthcheck"));
  }

  getServiceLogs(name: string, lines = 100): Promise<PaginatedResponse<LogEntry>> {
    return this.read(logPage, "GET", `${servicePath(name, "logs")}?lines=${lines}`);
  }

  getOrchestratorStatus(): Promise<OrchestratorStatus> {
    return this.withRetry(() => this.read(orchestratorStatusSchema, "GET", "/api/orchestrator/status"));
  }

  startOrchestrator(): Promise<void> {
    return this.send("POST", "/api/orchestrator/start");
  }

  stopOrchestrator(): Promise<void> {
    return this.send("POST", "/api/orchestrator/stop");
  }

  restartOrchestrator(): Promise<void> {
    return this.send("POST", "/api/orchestrator/restart");
  }

  resetDatabase(): Promise<void> {
    return this.send("POST", "/api/orchestrator/reset_database");
  }

  resetCache(): Promise<void> {
    return this.send("POST", "/api/orchestrator/reset_cache");
  }

  resetData(): Promise<void> {
    return this.send("POST", "/api/orchestrator/reset_data");
  }

  // One exchange whose answer must be of the schema's shape.
  private read<T>(schema: v.GenericSchema<unknown, T>, method: string, path: string, body?: unknown): Promise<T> {
    return this.exchange(method, path, body, (answer) => checked(schema, answer));
  }

  // One exchange whose answer, if any, is not used.
  private send(method: string, path: string, body?: unknown): Promise<void> {
    return this.exchange(method, path, body, () => undefined);
  }

  // One exchange: a 204 gives no value (undefined) to `take`, any other success its parsed body.
  private exchange<T>(method: string, path: string, body: unknown, take: (answer: unknown) => T): Promise<T> {
    return withTimeLimit(
      REQUEST_TIMEOUT_MS,
      async (signal) => {
        const init: RequestInit = {
          method,
          headers: { "Content-Type": "application/json", Accept: "application/json" },
          signal,
        };
        if (body !== undefined) init.body = JSON.stringify(body);
        const base = this.address.current();
        if (base === null) throw new ApiError(0, "Network error", NO_ADDRESS_DETAILS, path);
        const response = await fetch(base + path, init).catch((error: unknown) => {
          if (error instanceof TypeError) this.address.lost(base);
          throw error;
        });
        if (!response.ok) await handleErrorResponse(response, path);
        return take(response.status === 204 ? undefined : (JSON.parse(await response.text()) as unknown));
      },
      (error, timedOut) => exchangeFailure(error, timedOut, path),
    );
  }

  private async withRetry<T>(operation: () => Promise<T>): Promise<T> {
    for (let attempt = 1; ; attempt++) {
      try {
        return await operation();
      } catch (error) {
        if (attempt >= this.retryAttempts) throw error;
        await sleep(this.retryDelay);
      }
    }
  }
}
