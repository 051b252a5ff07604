// The first-run setup of the route "/": once the store is connected and its manifest read has
// ended in a 404 (the orchestrator has no manifest; not merely a read still under way or a read
// that failed otherwise), read the manifest once more (the 404 may be older than a manifest set
// since by another client: that one is kept, and the setup is left for a later 404), then set the
// manifest from the default address, start the orchestrator, and say so in a toast. It runs at most once while the route is shown, whether it succeeds or not;
// `failure` is the cause of its failure, for the screen to show with its retry, and `clearMark`
// lets the next visit run it again.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "../../components/ui/toaster";
import { defaultManifestUrl } from "../../settings";
import { appStore } from "../../store/app-store";
import { reasonOf } from "./dashboard-actions";

export function useFirstRunSetup(): { failure: string | null; clearMark: () => void } {
  const connected = appStore((s) => s.connectionState === "connected");
  const noManifest = appStore((s) => s.manifest === null && s.isLoading.manifest !== true && s.errors.manifest?.status === 404);
  const marked = useRef(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!connected || !noManifest || marked.current) return;
    marked.current = true;
    console.log("Auto-initializing with default manifest...");
    void (async () => {
      const store = appStore.getState();
      await store.fetchManifest();
      const now = appStore.getState();
      if (now.manifest !== null || now.errors.manifest?.status !== 404) {
        marked.current = false;
        return;
      }
      try {
        await store.setManifestFromUrl(defaultManifestUrl());
        await store.startOrchestrator();
        toast.success("Corvane initialized");
      } catch (error) {
        console.error("Auto-initialization failed:", error);
        toast.error("Failed to initialize. You can change manifest URL in Settings.");
        setFailure(reasonOf(error));
      }
    })();
  }, [connected, noManifest]);

  const clearMark = useCallback(() => {
    marked.current = false;
  }, []);
  return { failure, clearMark };
}
