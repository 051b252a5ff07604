// Copying a text to the system clipboard. Both wait for the clipboard's write: `copyText` answers
// whether it was written, a refused write going to the console as "Failed to copy:" with the
// clipboard's reason; `copyWithToast` then shows the given success toast, or the error toast
// "Failed to copy to clipboard" with that reason.
import { messageOf } from "../../lib/text";
import { toast } from "./toaster";

export async function copyText(text: string): Promise<{ copied: true } | { copied: false; reason: string }> {
  try {
    if (!navigator.clipboard) throw new Error("The clipboard is not available to this page");
    await navigator.clipboard.writeText(text);
    return { copied: true };
  } catch (error) {
    console.error("Failed to copy:", error);
    return { copied: false, reason: messageOf(error, "The clipboard refused the text") };
  }
}

export async function copyWithToast(text: string, success: string): Promise<void> {
  const outcome = await copyText(text);
  if (outcome.copied) toast.success(success);
  else toast.error("Failed to copy to clipboard", { description: outcome.reason });
}
