import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../testing/fake-shell";
import { ASK_AGAIN_MS, fixedApiAddress, pageApiAddress, shellApiAddress } from "./api-address";

const EMBEDDED = "http://127.0.0.1:7340";
const DAEMON = "http://127.0.0.1:7333";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// Lets the bridge's answers land.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("in an ordinary browser", () => {
  it("takes the page's own address and keeps it through failures", () => {
    const address = pageApiAddress(`http://127.0.0.1:4000/?api=${DAEMON}`);
    address.lost(DAEMON);
    expect(address.current()).toBe(DAEMON);
    expect(fixedApiAddress(`${DAEMON}/`).current()).toBe(DAEMON);
  });
});

describe("inside the shell", () => {
  it("asks the shell, ignores the page's address, and knows none until the answer", async () => {
    const shell = new FakeShell(DAEMON).install();
    const address = pageApiAddress("corvane://localhost/?api=http://127.0.0.1:9999");
    const told: (string | null)[] = [];
    address.subscribe((url) => told.push(url));
    expect(address.current()).toBeNull();
    await settled();
    expect(address.current()).toBe(DAEMON);
    expect(told).toEqual([DAEMON]);
    expect(shell.asks).toBe(1);
  });

  // Each way of losing the address: it is dropped at once and asked again; while the shell has none
  // the page knows none; the next address the shell publishes is taken.
  it.each<[string, (shell: FakeShell, address: ReturnType<typeof shellApiAddress>) => void]>([
    ["withdrawn by the shell", (shell) => shell.withdraw()],
    ["lost after a connection failure", (shell, address) => {
      shell.address = null; // the shell withdrew it without an event the page saw yet
      address.lost(EMBEDDED);
    }],
  ])("%s", async (_case, lose) => {
    const shell = new FakeShell(EMBEDDED).install();
    const address = shellApiAddress();
    await settled();
    const told: (string | null)[] = [];
    address.subscribe((url) => told.push(url));

    lose(shell, address);
    expect(address.current()).toBeNull();
    await settled();
    expect(address.current()).toBeNull();
    expect(shell.asks).toBe(2);

    shell.publish(DAEMON);
    await settled();
    expect(address.current()).toBe(DAEMON);
    expect(told).toEqual([null, DAEMON]);
  });

  it("drops and asks again at a changed address, and takes no answer of an ask made before", async () => {
    const shell = new FakeShell(null).install();
    const address = shellApiAddress();
    shell.emit("api:address-changed", null); // a second ask while the first still waits
    shell.publish(DAEMON); // answers both; the first ask's answer is older than the drop
    await settled();
    expect(address.current()).toBe(DAEMON);
    expect(shell.asks).toBe(3); // the start, the first event, the publish's event

    address.lost("http://127.0.0.1:7340"); // a failure of an address no longer used changes nothing
    expect(address.current()).toBe(DAEMON);
    expect(shell.asks).toBe(3);
  });

  it("takes no address that is not a loopback origin, nor a failed ask, and asks again a second later", async () => {
    vi.useFakeTimers();
    const answers: (() => Promise<unknown>)[] = [async () => "http://evil.example:7333", () => Promise.reject(new Error("Not allowed"))];
    const invoke = vi.fn(() => (answers.shift() ?? (async () => DAEMON))());
    vi.stubGlobal("__CORVANE_SHELL__", true);
    vi.stubGlobal("__CORVANE__", { invoke, listen: () => () => {} });
    const address = shellApiAddress();
    await vi.advanceTimersByTimeAsync(0);
    expect(address.current()).toBeNull();
    await vi.advanceTimersByTimeAsync(ASK_AGAIN_MS);
    expect(address.current()).toBeNull();
    await vi.advanceTimersByTimeAsync(ASK_AGAIN_MS);
    expect(address.current()).toBe(DAEMON);
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(invoke).toHaveBeenCalledWith("get_api_base_url", {});
    expect(console.warn).toHaveBeenCalledWith("Ignoring the API address given by the shell:", "http://evil.example:7333");
  });
});
