// One probe of the control API: a GET of its status route that counts as a success only when an
// answer with a 2xx status arrives within PROBE_TIME_LIMIT_MS. Any other status, a refused
// connection and a probe out of time are failures; the probe never rejects.
import { controlApi } from "../api/control-api";
import { withTimeLimit } from "../api/time-limit";

export const PROBE_TIME_LIMIT_MS = 2_000;

export async function checkApiReady(baseUrl: Promise<string> = controlApi.baseUrl): Promise<boolean> {
  try {
    const url = `${await baseUrl}/api/orchestrator/status`;
    const answer = await withTimeLimit(PROBE_TIME_LIMIT_MS, (signal) => fetch(url, { signal }), (error) => error);
    return answer.ok;
  } catch {
    return false;
  }
}
