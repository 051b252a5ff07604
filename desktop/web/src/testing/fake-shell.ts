// A stand-in for the desktop shell's bridge in tests, as the shell keeps its API address: while it
// has one it answers "get_api_base_url" at once; while it has none the asks wait, and all of them
// are answered when it publishes one. `publish` and `withdraw` also send the "api:address-changed"
// event, as the shell does. Other commands answer null.
import { vi } from "vitest";
import type { ShellEvent } from "../shell/bridge";

export class FakeShell {
  address: string | null;
  asks = 0;
  private waiting: ((url: string) => void)[] = [];
  private listeners = new Map<string, Set<(event: ShellEvent) => void>>();

  constructor(address: string | null) {
    this.address = address;
  }

  install(): this {
    vi.stubGlobal("__CORVANE_SHELL__", true);
    vi.stubGlobal("__CORVANE__", {
      invoke: (command: string) => (command === "get_api_base_url" ? this.ask() : Promise.resolve(null)),
      listen: (event: string, fn: (event: ShellEvent) => void) => {
        const set = this.listeners.get(event) ?? new Set();
        set.add(fn);
        this.listeners.set(event, set);
        return () => set.delete(fn);
      },
    });
    return this;
  }

  publish(url: string): void {
    this.address = url;
    for (const answer of this.waiting.splice(0)) answer(url);
    this.emit("api:address-changed", url);
  }

  withdraw(): void {
    this.address = null;
    this.emit("api:address-changed", null);
  }

  emit(event: string, payload: unknown): void {
    for (const fn of this.listeners.get(event) ?? []) fn({ event, payload });
  }

  private ask(): Promise<unknown> {
    this.asks += 1;
    if (this.address !== null) return Promise.resolve(this.address);
    return new Promise((resolve) => this.waiting.push(resolve));
  }
}
