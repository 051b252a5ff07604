// ReplidStatusClient: reads the status document of the sync service "replid" from that service's own
// port. Its failures are plain errors with a message only: "HTTP {status}: {reason}" for an error
// answer, "Timeout fetching replid status (3s)" when no answer came within 3 s, "Unknown error
// fetching replid status" for a failure that is no error object; a refused connection or a body that
// is not JSON passes on as it came.
import { withTimeLimit } from "./time-limit";

export const REPLID_TIMEOUT_MS = 3_000;

export class ReplidStatusClient {
  readonly baseUrl: string;

  constructor(host: string, port: number) {
    this.baseUrl = `http://${host}:${port}`;
  }

  getStatus(): Promise<unknown> {
    return withTimeLimit(
      REPLID_TIMEOUT_MS,
      async (signal) => {
        const response = await fetch(`${this.baseUrl}/status`, { headers: { Accept: "application/json" }, signal });
        if (!response.ok) throw new Error(`HTTP ${response.status}: ${response.statusText}`);
        return JSON.parse(await response.text()) as unknown;
      },
      (error, timedOut) => {
        if (timedOut) return new Error("Timeout fetching replid status (3s)", { cause: error });
        if (!(error instanceof Error)) return new Error("Unknown error fetching replid status", { cause: error });
        return error;
      },
    );
  }
}
