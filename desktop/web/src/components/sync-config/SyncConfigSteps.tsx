// What each step of the sync configuration flow shows, for the page and the dialog to put in their
// own frames: the title (after a back button on "select-org" while nothing runs), the description,
// and the body (the sign-in form, the organization picker, or the progress of the configuration).
import { ArrowLeft, Loader2 } from "lucide-react";
import { Button } from "../ui/button";
import { OrganizationPicker } from "./OrganizationPicker";
import { SignInForm } from "./SignInForm";
import type { SyncConfigFlow, SyncConfigStep } from "./use-sync-config-flow";

export const STEP_TEXTS: Record<SyncConfigStep, { title: string; description: string }> = {
  login: { title: "Sign In", description: "Sign in to configure sync for this device" },
  "select-org": { title: "Select Organization", description: "Choose which organization to sync with" },
  configuring: { title: "Configuring Sync", description: "Setting up sync configuration..." },
};

export function SyncConfigTitle({ flow }: { flow: SyncConfigFlow }) {
  return (
    <span className="flex items-center gap-2">
      {flow.step === "select-org" && !flow.busy && (
        <Button variant="ghost" size="sm" className="size-7 p-0" aria-label="Back" onClick={flow.back}>
          <ArrowLeft />
        </Button>
      )}
      {STEP_TEXTS[flow.step].title}
    </span>
  );
}

export function SyncConfigStepBody({ flow }: { flow: SyncConfigFlow }) {
  if (flow.step === "login") {
    return (
      <SignInForm
        onSubmit={flow.signIn}
        isLoading={flow.busy}
        error={flow.error}
        apiServer={flow.apiServer}
        syncServer={flow.syncServer}
        onApiServerChange={flow.setApiServer}
        onSyncServerChange={flow.setSyncServer}
      />
    );
  }
  if (flow.step === "select-org") {
    return (
      <OrganizationPicker
        organizations={flow.organizations}
        selectedOrganization={flow.selectedOrganization}
        onSelect={flow.selectOrganization}
        onConfirm={() => void flow.configure()}
        isLoading={flow.busy}
      />
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 py-6 text-sm text-muted-foreground">
      <Loader2 className="size-8 animate-spin text-primary" />
      <p>Configuring sync for {flow.selectedOrganization?.name}...</p>
    </div>
  );
}
