// The settings page's header: its icon, title and subtitle, and the button back to the dashboard
// (outlined, or plain while the page loads).
import { ArrowLeft, SlidersHorizontal } from "lucide-react";
import { Button } from "../../components/ui/button";

interface Props {
  onBack: () => void;
  backVariant?: "outline" | "ghost";
}

export function SettingsHeader({ onBack, backVariant = "outline" }: Props) {
  return (
    <header className="flex items-start justify-between gap-4">
      <div className="flex items-center gap-3">
        <SlidersHorizontal className="size-7 text-muted-foreground" />
        <div>
          <h1 className="text-3xl font-bold">Settings</h1>
          <p className="text-muted-foreground">Configure your Corvane application</p>
        </div>
      </div>
      <Button variant={backVariant} size="icon" aria-label="Back to Dashboard" onClick={onBack}>
        <ArrowLeft />
      </Button>
    </header>
  );
}
