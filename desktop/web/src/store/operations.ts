// The bookkeeping every keyed store action shares: its loading flag and its failure record, each
// changed in one update together with the data the action stores.
import type { StoreApi } from "zustand";
import type { AppData, AppState } from "./app-state";
import { toStoreError } from "./store-error";

export type SetState = StoreApi<AppState>["setState"];
export type GetState = StoreApi<AppState>["getState"];

export interface Operations {
  begin(key: string): void;
  // Stores the patch, clears the key's flag and failure.
  succeed(key: string, patch?: Partial<AppData>): void;
  // Clears the key's flag and records the failure; returns the record's message.
  fail(key: string, error: unknown, patch?: Partial<AppData>): string;
  // A read: begin, call, store; a failure is written to the console and recorded, never thrown.
  read<T>(key: string, consoleText: string, call: () => Promise<T>, store: (answer: T) => Partial<AppData>): Promise<void>;
  // A change: like a read, but a failure is passed on, and the follow-up reads run one after the
  // other once the answer is stored.
  change<T>(
    key: string,
    consoleText: string,
    call: () => Promise<T>,
    store: (answer: T) => Partial<AppData>,
    followUps?: readonly (() => Promise<void>)[],
  ): Promise<void>;
}

export function operations(set: SetState): Operations {
  const ops: Operations = {
    begin(key) {
      set((s) => ({ isLoading: { ...s.isLoading, [key]: true } }));
    },
    succeed(key, patch = {}) {
      set((s) => ({ ...patch, isLoading: { ...s.isLoading, [key]: false }, errors: { ...s.errors, [key]: null } }));
    },
    fail(key, error, patch = {}) {
      const record = toStoreError(error);
      set((s) => ({ ...patch, isLoading: { ...s.isLoading, [key]: false }, errors: { ...s.errors, [key]: record } }));
      return record.message;
    },
    async read(key, consoleText, call, store) {
      ops.begin(key);
      try {
        const answer = await call();
        ops.succeed(key, store(answer));
      } catch (error) {
        console.error(consoleText, error);
        ops.fail(key, error);
      }
    },
    async change(key, consoleText, call, store, followUps = []) {
      ops.begin(key);
      let answer;
      try {
        answer = await call();
      } catch (error) {
        console.error(consoleText, error);
        ops.fail(key, error);
        throw error;
      }
      ops.succeed(key, store(answer));
      for (const followUp of followUps) await followUp();
    },
  };
  return ops;
}
