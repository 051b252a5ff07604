// The settings view: the header, the manifest section and the danger zone, with their
// confirmations; while the store's first manifest read runs (none has answered yet), only the header
// and a spinner. A later read (a poll that saw another version, a reset's follow-up) leaves the page
// and its open confirmation as they are. Everything shown comes from the store; the view's own state (the field's text, which confirmation is open,
// whether an update runs) lasts while the page is shown and survives the loading view.
import { Loader2 } from "lucide-react";
import { type ReactNode, useState } from "react";
import { runOrchestratorOperation } from "../../lib/orchestrator-operations";
import { defaultManifestUrl } from "../../settings";
import { appStore } from "../../store/app-store";
import { DangerZone } from "./DangerZone";
import { updateManifest } from "./manifest-form";
import { ManifestSection } from "./ManifestSection";
import { SettingsDialogs, type SettingsDialog } from "./SettingsDialogs";
import { SettingsHeader } from "./SettingsHeader";

interface Props {
  onBack: () => void;
}

export function Settings({ onBack }: Props) {
  const manifest = appStore((s) => s.manifest);
  const status = appStore((s) => s.orchestratorStatus);
  const firstLoad = appStore((s) => s.isLoading.manifest === true && s.manifest === null && s.errors.manifest === undefined);
  const [defaultUrl] = useState(() => defaultManifestUrl());
  const [text, setText] = useState(defaultUrl);
  const [updating, setUpdating] = useState(false);
  const [asked, setAsked] = useState<SettingsDialog | null>(null);
  // A missing status (not read yet, or its read failed) counts as not running.
  const running = status?.status === "running";

  if (firstLoad) {
    return (
      <Frame>
        <SettingsHeader onBack={onBack} backVariant="ghost" />
        <div className="flex justify-center py-16">
          <Loader2 className="size-8 animate-spin text-muted-foreground" aria-label="Loading" />
        </div>
      </Frame>
    );
  }

  const confirm = (dialog: SettingsDialog) => {
    if (dialog === "updateManifest") void updateManifest(text, running, setUpdating);
    else void runOrchestratorOperation(dialog);
  };
  const facts = {
    text,
    running,
    version: manifest?.version,
    servicesTotal: status?.reconciler?.services_total ?? 0,
    servicesRunning: status?.reconciler?.services_running ?? 0,
  };
  return (
    <Frame>
      <SettingsHeader onBack={onBack} />
      <ManifestSection
        form={{ text, source: manifest?.source, running, updating }}
        defaultUrl={defaultUrl}
        version={manifest?.version}
        onTextChange={setText}
        onUpdate={() => setAsked("updateManifest")}
      />
      <DangerZone running={running} onAsk={setAsked} />
      <SettingsDialogs asked={asked} facts={facts} onClose={() => setAsked(null)} onConfirm={confirm} />
    </Frame>
  );
}

function Frame({ children }: { children: ReactNode }) {
  return (
    <div className="flex-1 bg-gray-50 p-4">
      <div className="mx-auto flex max-w-3xl flex-col gap-6">{children}</div>
    </div>
  );
}
