// The bookkeeping every keyed store action shares: its loading flag and its failure record, each
// changed in one update together with the data the action stores, and the order of the answers of
// one key.
//
// Reads of one key may overlap (a poll, a change's follow-up read, a button) and their answers may
// land in any order. Each read of a key takes the next number of that key as it leaves; an answer
// (or a failure) that lands after the answer of a later read of the same key has landed is stale
// and is dropped, so a read that left before a stop cannot put back what the stop's own follow-up
// read replaced. A change that stores a read's data (a new manifest) counts as a read of that key.
import type { StoreApi } from "zustand";
import type { AppData, AppState } from "./app-state";
import { toStoreError } from "./store-error";

export type SetState = StoreApi<AppState>["setState"];
export type GetState = StoreApi<AppState>["getState"];

// The place of one read among the reads of its key.
export interface Ticket {
  key: string;
  number: number;
}

export interface ReadOptions<T> {
  // Set the key's loading flag while the read runs (default true).
  showLoading?: boolean;
  // The update that stores the answer, given the state it lands on; null stores nothing (a poll
  // whose answer changes nothing), and the flag and failure record are then left as they are.
  store: (answer: T, state: AppState) => Partial<AppData> | null;
  // A failure that is an answer of its own (a 404 meaning "none"): the update that stores it and
  // whether it still counts as a failure; undefined for an ordinary failure.
  answerOf?: (error: unknown) => { patch: Partial<AppData>; failed: boolean } | undefined;
}

export interface Operations {
  begin(key: string): void;
  // Stores the patch, clears the key's flag and failure.
  succeed(key: string, patch?: Partial<AppData>): void;
  // Clears the key's flag and records the failure; returns the record's message.
  fail(key: string, error: unknown, patch?: Partial<AppData>): string;
  // Takes the next number of the key, for a read that leaves now.
  issue(key: string): Ticket;
  // Whether the answer of the ticket's read is not stale; if so, it is now the key's newest.
  land(ticket: Ticket): boolean;
  // Drops a stale answer: only the key's loading flag is cleared (the newer answer that landed
  // first may have been a quiet poll that wrote nothing).
  drop(key: string): void;
  // A read: begin, call, store. It never rejects: a failure is written to the console and
  // recorded, and a stale answer is dropped (its loading flag cleared).
  read<T>(key: string, consoleText: string, call: () => Promise<T>, options: ReadOptions<T>): Promise<void>;
  // A change: begin, call, store, then the follow-up reads one after the other; a failure is
  // recorded and passed on. With `storesRead` the answer is stored only if no later read of that
  // key has landed.
  change<T>(
    key: string,
    consoleText: string,
    call: () => Promise<T>,
    store: (answer: T) => Partial<AppData>,
    followUps?: readonly (() => Promise<void>)[],
    storesRead?: string,
  ): Promise<void>;
}

export function operations(set: SetState, get: GetState): Operations {
  const issued = new Map<string, number>();
  const landed = new Map<string, number>();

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
    issue(key) {
      const number = (issued.get(key) ?? 0) + 1;
      issued.set(key, number);
      return { key, number };
    },
    land({ key, number }) {
      if (number < (landed.get(key) ?? 0)) return false;
      landed.set(key, number);
      return true;
    },
    drop(key) {
      if (get().isLoading[key]) set((s) => ({ isLoading: { ...s.isLoading, [key]: false } }));
    },
    async read(key, consoleText, call, { showLoading = true, store, answerOf }) {
      if (showLoading) ops.begin(key);
      const ticket = ops.issue(key);
      try {
        const answer = await call();
        if (!ops.land(ticket)) return ops.drop(key);
        const patch = store(answer, get());
        if (patch !== null || showLoading) ops.succeed(key, patch ?? {});
      } catch (error) {
        if (!ops.land(ticket)) return ops.drop(key);
        const answer = answerOf?.(error);
        if (answer && !answer.failed) return ops.succeed(key, answer.patch);
        console.error(consoleText, error);
        ops.fail(key, error, answer?.patch);
      }
    },
    async change(key, consoleText, call, store, followUps = [], storesRead) {
      ops.begin(key);
      const ticket = storesRead === undefined ? undefined : ops.issue(storesRead);
      let answer;
      try {
        answer = await call();
      } catch (error) {
        console.error(consoleText, error);
        ops.fail(key, error);
        throw error;
      }
      ops.succeed(key, ticket === undefined || ops.land(ticket) ? store(answer) : {});
      for (const followUp of followUps) await followUp();
    },
  };
  return ops;
}
