// The sync configuration flow that the configuration page and the dashboard's sync dialog share: sign
// in to the hosted API, pick one of the user's organizations, create a sync client for it, store the
// sync settings as the sync service's overrides (beside the other services' overrides), and restart
// the sync service, or start the orchestrator when the store's status does not say it runs.
//
// Steps: "login" → "select-org" after a sign-in that found an organization (the only one is picked);
// "select-org" → "login" by `back`; "select-org" → "configuring" by `configure`, which ends in
// `onConfigured` or back on "select-org" with the error. Texts, shown as the error and as toasts:
// "No organizations found for this account" (error only), a sign-in failure's message ("Login failed"
// when it has none), a configuration failure's message ("Configuration failed" when it has none),
// and the successes "Sync configuration saved", then "Replid service configured for {name}" or
// "Starting services...". The token and the user live only in this hook's memory and are never
// shown or logged; `reset` forgets them and puts every field back to its start.
import { useRef, useState } from "react";
import {
  createRelaydockClient,
  fetchOrganizations,
  type HostedUser,
  type Organization,
  signIn as hostedSignIn,
} from "../../api/hosted-sync/hosted-sync-client";
import { generateInstanceId } from "../../api/hosted-sync/instance-id";
import { deriveSyncServerUrl } from "../../api/hosted-sync/sync-server-url";
import { messageOf } from "../../lib/text";
import { appStore } from "../../store/app-store";
import { SYNC_SERVICE } from "../sync-status/sync-settings";
import { toast } from "../ui/toaster";
import { storeSyncOverride, syncOverride } from "./sync-override";

export type SyncConfigStep = "login" | "select-org" | "configuring";

export interface SyncConfigFlowOptions {
  // The API server address the flow starts with (and returns to on `reset`).
  apiServer: string;
  // Pairs written into the sync service's environment after the four sync settings.
  extraEnv?: Readonly<Record<string, string>>;
  // Called once the settings are stored and the service restarted (or the orchestrator started).
  onConfigured: () => void;
}

export interface SyncConfigView {
  step: SyncConfigStep;
  organizations: Organization[];
  selectedOrganization: Organization | null;
  busy: boolean;
  error: string | null;
  apiServer: string;
  syncServer: string;
}

export interface SyncConfigFlow extends SyncConfigView {
  // Sets the API server address and the sync server address derived from it.
  setApiServer(text: string): void;
  setSyncServer(text: string): void;
  signIn(email: string, password: string): Promise<void>;
  selectOrganization(organization: Organization): void;
  back(): void;
  configure(): Promise<void>;
  reset(): void;
}

function startView(apiServer: string): SyncConfigView {
  return {
    step: "login",
    organizations: [],
    selectedOrganization: null,
    busy: false,
    error: null,
    apiServer,
    syncServer: deriveSyncServerUrl(apiServer),
  };
}

export function useSyncConfigFlow({ apiServer: initialApiServer, extraEnv, onConfigured }: SyncConfigFlowOptions): SyncConfigFlow {
  const [view, setView] = useState(() => startView(initialApiServer));
  const session = useRef<{ user: HostedUser; token: string } | null>(null);
  const patch = (change: Partial<SyncConfigView>) => setView((v) => ({ ...v, ...change }));

  async function signIn(email: string, password: string) {
    const { apiServer } = view;
    patch({ busy: true, error: null });
    try {
      const { user, token } = await hostedSignIn(apiServer, email, password);
      session.current = { user, token };
      const organizations = await fetchOrganizations(apiServer, user.id, token);
      if (organizations.length === 0) {
        patch({ error: "No organizations found for this account" });
        return;
      }
      const only = organizations.length === 1 ? organizations[0] : undefined;
      patch({ organizations, selectedOrganization: only ?? null, step: "select-org" });
    } catch (error) {
      const message = messageOf(error, "Login failed");
      patch({ error: message });
      toast.error(message);
    } finally {
      patch({ busy: false });
    }
  }

  async function configure() {
    const { selectedOrganization: organization, apiServer, syncServer } = view;
    const held = session.current;
    if (!organization || !held) return;
    // The status as the page shows it now decides between restart and start.
    const running = appStore.getState().orchestratorStatus?.status === "running";
    patch({ busy: true, error: null, step: "configuring" });
    try {
      const client = await createRelaydockClient(apiServer, organization.id, held.token);
      await storeSyncOverride(syncOverride(client, syncServer, generateInstanceId(), extraEnv));
      toast.success("Sync configuration saved");
      if (running) {
        await appStore.getState().restartService(SYNC_SERVICE);
        toast.success(`Replid service configured for ${organization.name}`);
      } else {
        await appStore.getState().startOrchestrator();
        toast.success("Starting services...");
      }
      onConfigured();
    } catch (error) {
      const message = messageOf(error, "Configuration failed");
      patch({ error: message, step: "select-org" });
      toast.error(message);
    } finally {
      patch({ busy: false });
    }
  }

  return {
    ...view,
    setApiServer: (text) => patch({ apiServer: text, syncServer: deriveSyncServerUrl(text) }),
    setSyncServer: (text) => patch({ syncServer: text }),
    signIn,
    selectOrganization: (organization) => patch({ selectedOrganization: organization }),
    back: () => patch({ step: "login", organizations: [], selectedOrganization: null, error: null }),
    configure,
    reset: () => {
      session.current = null;
      setView(startView(initialApiServer));
    },
  };
}
