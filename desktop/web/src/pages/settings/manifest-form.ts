// The manifest form's derived states, and the manifest update it confirms.
import { toast } from "../../components/ui/toaster";
import { appStore } from "../../store/app-store";

export interface ManifestFormState {
  // The field's text as typed.
  text: string;
  // The current manifest's source, when the store holds a manifest that recorded one.
  source: string | undefined;
  running: boolean;
  updating: boolean;
}

// The text equals the source as typed: an address with blanks around it does not count as equal.
const isCurrentSource = ({ text, source }: ManifestFormState) => source !== undefined && text === source;

export function updateDisabled(form: ManifestFormState): boolean {
  return form.text.trim() === "" || form.updating || form.running || isCurrentSource(form);
}

// The line under "Update Manifest": why it cannot be used, when that is one of these two reasons.
export function manifestHint(form: ManifestFormState): string | null {
  if (form.running) return "Stop the orchestrator first to update the manifest";
  if (isCurrentSource(form)) return "This URL is already the current manifest source";
  return null;
}

// The address with its last path segment replaced by "..." (an address that does not parse: its
// text after the last "/").
export function manifestPlaceholder(url: string): string {
  if (URL.canParse(url)) {
    const parsed = new URL(url);
    return parsed.origin + parsed.pathname.replace(/[^/]*$/, "...");
  }
  return url.replace(/[^/]*$/, "...");
}

// Sets the manifest from the trimmed text; when the orchestrator was running as the update was
// confirmed, stops and then starts it again. Each outcome is a toast; the first failure ends the
// road with "Failed to update manifest" (a manifest already set stays set). `setUpdating` marks the
// whole road after the empty-text check. Never rejects.
export async function updateManifest(text: string, wasRunning: boolean, setUpdating: (updating: boolean) => void): Promise<void> {
  const url = text.trim();
  if (url === "") {
    toast.error("Please enter a manifest URL");
    return;
  }
  const store = appStore.getState();
  setUpdating(true);
  try {
    await store.setManifestFromUrl(url);
    toast.success("Manifest updated successfully");
    if (wasRunning) {
      toast.info("Restarting orchestrator...");
      await store.stopOrchestrator();
      await store.startOrchestrator();
      toast.success("Orchestrator restarted");
    }
  } catch (error) {
    console.error("Failed to update manifest:", error);
    toast.error("Failed to update manifest");
  } finally {
    setUpdating(false);
  }
}
