// @vitest-environment happy-dom
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OrchestratorStatus, ServiceOverrides } from "../../api/types";
import { DEFAULT_API_SERVER, DEFAULT_FIELD_ENCRYPTION_KEY } from "../../settings";
import type { AppData } from "../../store/app-state";
import { appStore } from "../../store/app-store";
import type { FakeFetch } from "../../testing/fake-fetch";
import { fakeApi, resetApp } from "../../testing/render-app";
import { orchestratorStatus } from "../../testing/services";
import { toast, Toaster } from "../ui/toaster";
import { SyncConfigDialog } from "./SyncConfigDialog";

const HOSTED = "http://127.0.0.1:9";
const ENC_KEYS = ["ENC_BILLING_INVOICES", "ENC_BILLING_ITEMS", "ENC_BILLING_PAYMENTS", "ENC_MEDICAL_RECORDS", "ENC_PERSONAL_DETAILS"];

let hosted: FakeFetch;
let calls: string[];

// The store's actions the dialog's end uses, stubbed: the overrides read gives `stored`, the write
// keeps what it is given; every call is noted in `calls`.
function stubStore(status: OrchestratorStatus | null, stored: ServiceOverrides | null, restart = async () => {}) {
  const stubs: Partial<AppData & ReturnType<typeof appStore.getState>> = {
    orchestratorStatus: status,
    serviceOverrides: stored,
    fetchServiceOverrides: vi.fn(async () => void calls.push("fetchServiceOverrides")),
    updateServiceOverrides: vi.fn(async (document: ServiceOverrides) => {
      calls.push("updateServiceOverrides");
      appStore.setState({ serviceOverrides: document });
    }),
    restartService: vi.fn(async (name: string) => {
      calls.push(`restartService ${name}`);
      await restart();
    }),
    startOrchestrator: vi.fn(async () => void calls.push("startOrchestrator")),
  };
  appStore.setState(stubs);
}

beforeEach(() => {
  calls = [];
  hosted = fakeApi();
  hosted.json("POST", "/auth/sign-in/email", { user: { id: "u-1", email: "ana@example.org", name: "Ana" }, token: "tok-secret" });
  hosted.json("GET", "/organization-members?uid=u-1&$expand=organization", { data: [{ organization: { id: "org-1", name: "Acme", type: "clinic" } }] });
  hosted.json("POST", "/system-relaydocks", { id: "client-9", organization: "org-1" });
});

afterEach(() => {
  act(() => {
    toast.dismiss();
  });
  resetApp();
  document.head.replaceChildren();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// The dialog as the card holds it: its own open state, with the reports noted.
function draw(apiServer?: string) {
  const onSuccess = vi.fn(() => void calls.push("onSuccess"));
  function Holder() {
    const [open, setOpen] = useState(true);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          reopen
        </button>
        <SyncConfigDialog
          open={open}
          onOpenChange={(next) => {
            calls.push(`onOpenChange ${next}`);
            setOpen(next);
          }}
          onSuccess={onSuccess}
          apiServer={apiServer}
        />
        <Toaster />
      </>
    );
  }
  render(<Holder />);
  return { onSuccess };
}

async function signIn() {
  const dialog = await screen.findByRole("dialog");
  fireEvent.change(within(dialog).getByLabelText(/^Email/), { target: { value: "ana@example.org" } });
  fireEvent.change(within(dialog).getByLabelText(/^Password/), { target: { value: "pw" } });
  fireEvent.click(within(dialog).getByRole("button", { name: "Sign In" }));
  await within(dialog).findByText("Select Organization");
  return dialog;
}

async function configure() {
  const dialog = await signIn();
  fireEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
}

describe("the dialog's end", () => {
  it("stores the sync settings and the five encryption settings beside the other overrides, restarts the service, then closes", async () => {
    stubStore(orchestratorStatus({ status: "running" }), { web: { env: { PORT: "80" } } });
    draw(HOSTED);
    await configure();
    expect(calls).toEqual(["fetchServiceOverrides", "updateServiceOverrides", "restartService replid", "onOpenChange false", "onSuccess"]);
    const stored = appStore.getState().serviceOverrides as ServiceOverrides;
    expect(Object.keys(stored)).toEqual(["web", "replid"]);
    expect(stored.web).toEqual({ env: { PORT: "80" } });
    const replid = stored.replid;
    expect(Object.keys(replid?.env ?? {})).toEqual(["SYNC_KEY", "SYNC_ORGANIZATION", "SYNC_REMOTE_URI", "SYNC_INSTANCE_ID", ...ENC_KEYS]);
    expect(replid).toMatchObject({ env_merge_strategy: "merge", args: [], args_merge_strategy: "merge" });
    expect(replid?.env).toMatchObject({ SYNC_KEY: "client-9", SYNC_ORGANIZATION: "org-1" });
    for (const key of ENC_KEYS) expect(replid?.env?.[key]).toBe(DEFAULT_FIELD_ENCRYPTION_KEY);
    expect(await screen.findByText("Sync configuration saved")).toBeTruthy();
    expect(await screen.findByText("Replid service configured for Acme")).toBeTruthy();
  });

  // Restarting a service of an orchestrator that does not run fails after the settings are stored;
  // the dialog starts the orchestrator instead, as the configuration page does.
  it.each<[string, OrchestratorStatus | null]>([
    ["stopped", orchestratorStatus({ status: "stopped" })],
    ["not yet read", null],
  ])("starts the orchestrator when its status is %s", async (_case, status) => {
    stubStore(status, null);
    draw(HOSTED);
    await configure();
    expect(calls).toEqual(["fetchServiceOverrides", "updateServiceOverrides", "startOrchestrator", "onOpenChange false", "onSuccess"]);
    expect(await screen.findByText("Starting services...")).toBeTruthy();
    expect(Object.keys(appStore.getState().serviceOverrides ?? {})).toEqual(["replid"]);
  });

  it("writes the page's own field-encryption key", async () => {
    const own = `1::1::${"9".repeat(64)}::${"A".repeat(32)}`;
    const meta = document.createElement("meta");
    meta.name = "corvane:field-encryption-key";
    meta.content = own;
    document.head.append(meta);
    stubStore(orchestratorStatus(), null);
    draw(HOSTED);
    await configure();
    const env = appStore.getState().serviceOverrides?.replid?.env ?? {};
    expect(ENC_KEYS.map((key) => env[key])).toEqual(Array(5).fill(own));
  });

  it("stays open on the organization step when the restart fails, with the settings stored", async () => {
    stubStore(orchestratorStatus(), null, async () => {
      throw new Error("Service not found");
    });
    const { onSuccess } = draw(HOSTED);
    const dialog = await signIn();
    fireEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("Service not found")).toBeTruthy();
    expect(within(dialog).getByText("Select Organization")).toBeTruthy();
    expect(onSuccess).not.toHaveBeenCalled();
    expect(appStore.getState().serviceOverrides?.replid?.env?.SYNC_KEY).toBe("client-9");
  });
});

describe("closing", () => {
  it("returns the dialog to its start: sign-in, the given address", async () => {
    stubStore(orchestratorStatus(), null);
    draw(HOSTED);
    const dialog = await signIn();
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls).toEqual(["onOpenChange false"]);
    fireEvent.click(screen.getByRole("button", { name: "reopen" }));
    const again = await screen.findByRole("dialog");
    expect(within(again).getByRole("heading", { name: "Sign In" })).toBeTruthy();
    expect(within(again).getByText("Sign in to configure sync for this device")).toBeTruthy();
    fireEvent.click(within(again).getByRole("button", { name: "Advanced" }));
    expect((within(again).getByLabelText("API Server") as HTMLInputElement).value).toBe(HOSTED);
    expect((within(again).getByLabelText("Sync Server") as HTMLInputElement).value).toBe(HOSTED);
  });

  it("starts at the hosted API's own address without one given, and closes by its close button", async () => {
    stubStore(orchestratorStatus(), null);
    draw();
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Advanced" }));
    expect((within(dialog).getByLabelText("API Server") as HTMLInputElement).value).toBe(DEFAULT_API_SERVER);
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls).toEqual(["onOpenChange false"]);
  });

  it("never shows the token, the sync key or the encryption key", async () => {
    stubStore(orchestratorStatus(), null);
    draw(HOSTED);
    const dialog = await signIn();
    expect(document.body.textContent).not.toContain("tok-secret");
    fireEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
    await screen.findByText("Replid service configured for Acme");
    expect(document.body.textContent).not.toContain("client-9");
    expect(document.body.textContent).not.toContain(DEFAULT_FIELD_ENCRYPTION_KEY.slice(6, 40));
  });
});
