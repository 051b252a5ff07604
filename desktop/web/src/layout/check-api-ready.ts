// One probe of the control API: a GET of its status route that counts as a success only when an
// answer with a 2xx status arrives within PROBE_TIME_LIMIT_MS. Any other status, a refused
// connection and a probe out of time are failures; the probe never rejects. While the address knows
// no base URL nothing is sent and the probe fails; a probe that got no answer tells the address.
import type { ApiAddress } from "../api/api-address";
import { controlApi } from "../api/control-api";
import { withTimeLimit } from "../api/time-limit";

export const PROBE_TIME_LIMIT_MS = 2_000;

export async function checkApiReady(address: ApiAddress = controlApi.address): Promise<boolean> {
  const base = address.current();
  if (base === null) return false;
  try {
    const answer = await withTimeLimit(PROBE_TIME_LIMIT_MS, (signal) => fetch(`${base}/api/orchestrator/status`, { signal }), (error) => error);
    return answer.ok;
  } catch (error) {
    if (error instanceof TypeError) address.lost(base);
    return false;
  }
}
