// The dialog that opens a static service in the browser, through the LAN address (the action
// button) or the loopback address. A failing open is not caught here: it reaches the page's handler
// of unhandled failures, and after a failed "Open Localhost" the dialog stays open.
import { toast } from "../ui/toaster";
import { ConfirmDialog } from "../confirm-dialog/ConfirmDialog";
import { Button } from "../ui/button";
import type { UrlOpener } from "./url-opener";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  label: string;
  lanIp: string;
  port: number;
  opener: UrlOpener;
}

export function OpenServiceDialog({ open, onOpenChange, label, lanIp, port, opener }: Props) {
  const network = `http://${lanIp}:${port}`;
  const local = `http://localhost:${port}`;
  const openLocal = async () => {
    await opener.open(local);
    onOpenChange(false);
    toast.info("Opened via localhost", { description: `Accessing ${label} on this machine only` });
  };
  const openNetwork = async () => {
    await opener.open(network);
    toast.success("Opened via network", { description: `Accessing ${label} at ${lanIp}:${port}` });
  };
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={onOpenChange}
      className="max-w-xl"
      footerClassName="sm:flex-row flex-col-reverse"
      title={`Open ${label}`}
      description="Choose how to access this service:"
      actionLabel="Open Network"
      onAction={() => void openNetwork()}
      extraButtons={
        <Button variant="outline" onClick={() => void openLocal()}>
          Open Localhost
        </Button>
      }
    >
      <div className="space-y-3 text-sm">
        <div className="rounded-md border border-blue-200 bg-blue-50 p-3">
          <p className="font-medium text-blue-900">Network Access (Recommended)</p>
          <code className="mt-1 block rounded bg-white px-2 py-1 font-mono text-xs">{network}</code>
          <p className="mt-1 text-xs text-blue-800">Accessible from any device on your network</p>
        </div>
        <div className="rounded-md border border-gray-200 bg-gray-50 p-3">
          <p className="font-medium text-gray-900">Localhost Access</p>
          <code className="mt-1 block rounded bg-white px-2 py-1 font-mono text-xs">{local}</code>
          <p className="mt-1 text-xs text-gray-700">Only accessible from this machine (use if firewall blocks network access)</p>
        </div>
        <p className="text-xs text-muted-foreground">
          💡 If network access doesn't work, your firewall may be blocking connections. Use localhost access instead or configure your firewall to allow Corvane.
        </p>
      </div>
    </ConfirmDialog>
  );
}
