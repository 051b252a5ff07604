// ApiError: the one error of every failed control-API call. `status` is the answer's HTTP status,
// 0 when no answer came, 408 when the call ran out of time and 500 for a failure of any other kind;
// `endpoint` is the request's path without the base address.
export class ApiError extends Error {
  readonly status: number;
  readonly details: string | undefined;
  readonly endpoint: string;

  constructor(status: number, message: string, details: string | undefined, endpoint: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.details = details;
    this.endpoint = endpoint;
  }
}
