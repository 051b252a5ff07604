// Opens a service's address for the user, chosen once when the script loads: inside the window
// shell the shell's opener command hands the URL to the system; in an ordinary browser a new
// browsing context opens it. `open` fails with "Failed to open URL: {url}" when the shell's command
// fails (the failure goes to the console), and with "Failed to open URL: {url}. Pop-up blocker may
// have prevented opening." when the browser refuses the new window. A browser gives no handle for a
// window opened with "noopener" whether it opened one or not, so an empty answer is no refusal.
import { invokeShellCommand, isInsideShell } from "../../shell/bridge";

export interface UrlOpener {
  open(url: string): Promise<void>;
}

export const shellUrlOpener: UrlOpener = {
  async open(url) {
    try {
      await invokeShellCommand("plugin:opener|open_url", { url });
    } catch (error) {
      console.error("Failed to open URL:", error);
      throw new Error(`Failed to open URL: ${url}`, { cause: error });
    }
  },
};

export const browserUrlOpener: UrlOpener = {
  async open(url) {
    try {
      window.open(url, "_blank", "noopener,noreferrer");
    } catch (error) {
      console.error("Failed to open URL:", error);
      throw new Error(`Failed to open URL: ${url}. Pop-up blocker may have prevented opening.`, { cause: error });
    }
  },
};

export const urlOpener: UrlOpener = isInsideShell() ? shellUrlOpener : browserUrlOpener;
