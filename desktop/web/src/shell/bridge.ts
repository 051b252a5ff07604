// The page's bridge to the desktop window shell. The shell marks its own web view before any page
// script runs by setting the global flag `__CORVANE_SHELL__` to true, and answers commands through
// the script-message handler "corvane": the page posts {command, args} and the post yields a promise
// that resolves with the command's answer or rejects with the shell's error text. In an ordinary
// browser neither exists.

interface ShellMessageHandler {
  postMessage(message: { command: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface ShellGlobals {
  __CORVANE_SHELL__?: unknown;
  webkit?: { messageHandlers?: Record<string, ShellMessageHandler | undefined> };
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
  const handler = isInsideShell() ? shellGlobals.webkit?.messageHandlers?.corvane : undefined;
  if (!handler) throw new Error("Not inside the desktop shell");
  return handler.postMessage({ command, args });
}
