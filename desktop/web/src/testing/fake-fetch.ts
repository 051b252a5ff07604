// A stand-in for fetch in tests: answers by "METHOD path" from a table, records every request, and
// can refuse (no answer: a TypeError, as fetch gives) or hang until the request is aborted. A route
// that is a function may answer later (a promise), so that answers can land out of order. A route
// missing from the table answers 404 with an empty body, as the control API does.
import { vi } from "vitest";

export type Reply = { status: number; body?: string; statusText?: string } | "refuse" | "hang";
export type Route = Reply | ((request: RecordedRequest) => Reply | Promise<Reply>);

export interface RecordedRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: string | undefined;
}

export class FakeFetch {
  readonly requests: RecordedRequest[] = [];
  readonly routes = new Map<string, Route>();
  private inFlight = new Map<string, number>();
  readonly mostInFlight = new Map<string, number>();

  // Answers `METHOD path` (path with its query, host ignored) with the route.
  on(method: string, path: string, route: Route): this {
    this.routes.set(`${method} ${path}`, route);
    return this;
  }

  json(method: string, path: string, value: unknown, status = 200): this {
    return this.on(method, path, { status, body: JSON.stringify(value) });
  }

  count(method: string, path: string): number {
    return this.requests.filter((r) => r.method === method && r.path === path).length;
  }

  install(): void {
    vi.stubGlobal("fetch", (input: string, init: RequestInit = {}) => this.fetch(input, init));
  }

  private async fetch(input: string, init: RequestInit): Promise<Response> {
    const url = new URL(input);
    const request: RecordedRequest = {
      method: init.method ?? "GET",
      url: input,
      path: url.pathname + url.search,
      headers: Object.fromEntries(new Headers(init.headers).entries()),
      body: typeof init.body === "string" ? init.body : undefined,
    };
    this.requests.push(request);
    const key = `${request.method} ${request.path}`;
    const route = this.routes.get(key) ?? { status: 404 };
    const reply = typeof route === "function" ? await route(request) : route;
    if (reply === "refuse") throw new TypeError("fetch failed");
    if (reply === "hang") return this.hang(key, init.signal);
    const body = reply.status === 204 ? null : (reply.body ?? "");
    return new Response(body, { status: reply.status, statusText: reply.statusText ?? "" });
  }

  private hang(key: string, signal: AbortSignal | null | undefined): Promise<Response> {
    const now = (this.inFlight.get(key) ?? 0) + 1;
    this.inFlight.set(key, now);
    this.mostInFlight.set(key, Math.max(now, this.mostInFlight.get(key) ?? 0));
    return new Promise((_resolve, reject) => {
      signal?.addEventListener("abort", () => {
        this.inFlight.set(key, (this.inFlight.get(key) ?? 1) - 1);
        reject(new DOMException("This operation was aborted", "AbortError"));
      });
    });
  }
}
