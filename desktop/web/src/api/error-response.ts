// Turns a control-API answer whose status is outside 200-299 into its ApiError.
//
// The title is the body's "error" text when the body is JSON with a non-empty "error", else
// "HTTP {status}". The details are the body's "details"; a body that is not JSON is the details
// itself; a body that cannot be read gives the reason phrase. Eight statuses have a fixed message
// (the table below), and their details fall back to the server's "error" text, then to the table's
// text, so that the server's own reason ("Only HTTP/HTTPS URLs are allowed") is kept. Any other
// status gives the title as message and only the details found in the body.
import { ApiError } from "./api-error";

const FIXED: Readonly<Record<number, readonly [message: string, details: string]>> = {
  400: ["Bad request", "The request is invalid"],
  401: ["Unauthorized", "Authentication required"],
  403: ["Forbidden", "Access denied"],
  404: ["Resource not found", "The requested resource was not found"],
  409: ["Conflict", "Cannot perform this action due to a conflict"],
  422: ["Validation error", "The request data is invalid"],
  500: ["Server error", "Internal server error"],
  503: ["Service unavailable", "The service is temporarily unavailable"],
};

interface BodyReading {
  error: string | undefined;
  details: string | undefined;
}

async function readErrorBody(response: Response): Promise<BodyReading> {
  let text: string;
  try {
    text = await response.text();
  } catch {
    return { error: undefined, details: response.statusText || undefined };
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: undefined, details: text === "" ? undefined : text };
  }
  if (typeof value === "object" && value !== null && "error" in value) {
    const { error, details } = value as { error: unknown; details?: unknown };
    if (typeof error === "string" && error !== "") {
      return { error, details: typeof details === "string" ? details : undefined };
    }
  }
  return { error: undefined, details: undefined };
}

export async function handleErrorResponse(response: Response, endpoint: string): Promise<never> {
  const body = await readErrorBody(response);
  const fixed = FIXED[response.status];
  if (fixed) {
    const [message, details] = fixed;
    throw new ApiError(response.status, message, body.details ?? body.error ?? details, endpoint);
  }
  throw new ApiError(response.status, body.error ?? `HTTP ${response.status}`, body.details, endpoint);
}
