// The page's bridge to the desktop window shell. Before any page script runs, the shell sets the
// global flag `__CORVANE_SHELL__` to true in its own web view and installs `__CORVANE__`, whose
// `invoke(command, args)` carries a command to the shell and yields a promise that resolves with
// the command's answer or rejects with the shell's error text, and whose `listen(event, fn)` calls
// `fn` with each of the shell's events of that name ({event, payload}) until the function it returns
// is called. In an ordinary browser neither exists.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: (event: ShellEvent) => void): () => void;
}

interface ShellGlobals {
  __CORVANE_SHELL__?: unknown;
  __CORVANE__?: ShellBridge;
}

const shellGlobals = globalThis as ShellGlobals;

// True when the window shell has marked this web view as its own.
export function isInsideShell(): boolean {
  return shellGlobals.__CORVANE_SHELL__ === true;
}

// Runs a window-shell command with its argument object and yields its answer. Fails with
// "Not inside the desktop shell" where there is no bridge, and with the shell's own failure when
// the command fails.
export async function invokeShellCommand(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = isInsideShell() ? shellGlobals.__CORVANE__ : undefined;
  if (!bridge) throw new Error("Not inside the desktop shell");
  return bridge.invoke(command, args);
}

// Follows the shell's events of one name; outside the shell there are none. Returns the function
// that stops following them.
export function listenToShell(event: string, fn: (event: ShellEvent) => void): () => void {
  const bridge = isInsideShell() ? shellGlobals.__CORVANE__ : undefined;
  if (!bridge) return () => {};
  return bridge.listen(event, fn);
}
