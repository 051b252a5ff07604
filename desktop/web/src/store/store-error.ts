// StoreError: the store's record of one failed operation, made by toStoreError from whatever the
// failure threw. An object with a `status` (an ApiError) gives its message, status, details and
// endpoint; another error its message; a text itself; anything else "Unknown error". Every record
// carries the time it was made.
export interface StoreError {
  message: string;
  status?: number;
  details?: string;
  endpoint?: string;
  timestamp: number;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

export function toStoreError(error: unknown): StoreError {
  const timestamp = Date.now();
  if (typeof error === "object" && error !== null && "status" in error) {
    const { message, status, details, endpoint } = error as Record<string, unknown>;
    const record: StoreError = { message: text(message) ?? "Unknown error", timestamp };
    if (typeof status === "number") record.status = status;
    if (text(details) !== undefined) record.details = text(details);
    if (text(endpoint) !== undefined) record.endpoint = text(endpoint);
    return record;
  }
  if (error instanceof Error) return { message: error.message, timestamp };
  if (typeof error === "string") return { message: error, timestamp };
  return { message: "Unknown error", timestamp };
}

