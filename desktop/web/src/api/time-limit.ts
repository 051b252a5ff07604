// Runs one exchange under a time limit: the exchange gets a signal that aborts it after `ms`, and a
// failure is handed to `failure` with whether the limit was what ended it. The timer is cleared
// when the exchange ends either way.
export async function withTimeLimit<T>(
  ms: number,
  exchange: (signal: AbortSignal) => Promise<T>,
  failure: (error: unknown, timedOut: boolean) => unknown,
): Promise<T> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ms);
  try {
    return await exchange(controller.signal);
  } catch (error) {
    throw failure(error, timedOut);
  } finally {
    clearTimeout(timer);
  }
}
