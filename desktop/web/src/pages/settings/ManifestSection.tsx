// The manifest section: the "Manifest URL" field with its reset to the default, the current
// version, and "Update Manifest" with the hint that says why it cannot be used. It holds no state.
import { FileText, Loader2, RotateCcw } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { manifestHint, manifestPlaceholder, type ManifestFormState, updateDisabled } from "./manifest-form";
import { SettingsSection } from "./SettingsSection";

interface Props {
  form: ManifestFormState;
  defaultUrl: string;
  // The current manifest's version, when the store holds a manifest.
  version: string | undefined;
  onTextChange: (text: string) => void;
  onUpdate: () => void;
}

export function ManifestSection({ form, defaultUrl, version, onTextChange, onUpdate }: Props) {
  const hint = manifestHint(form);
  return (
    <SettingsSection
      icon={<FileText />}
      title="Manifest Configuration"
      subtitle="Update the service manifest URL to change your application configuration"
    >
      <div className="flex flex-col gap-2">
        <label htmlFor="manifest-url" className="text-sm font-medium">
          Manifest URL
        </label>
        <div className="relative">
          <Input
            id="manifest-url"
            type="text"
            inputMode="url"
            spellCheck={false}
            className="pr-10 font-mono"
            value={form.text}
            placeholder={manifestPlaceholder(defaultUrl)}
            disabled={form.updating}
            onChange={(event) => onTextChange(event.target.value)}
          />
          {form.text !== defaultUrl && (
            <Button
              variant="ghost"
              size="icon"
              className="absolute top-1/2 right-1 size-7 -translate-y-1/2"
              aria-label="Reset to default manifest URL"
              disabled={form.updating}
              onClick={() => onTextChange(defaultUrl)}
            >
              <RotateCcw />
            </Button>
          )}
        </div>
        {version !== undefined && (
          <p className="text-sm text-muted-foreground">
            Current version: <code className="rounded bg-muted px-1.5 py-0.5 font-mono text-xs">{version}</code>
          </p>
        )}
      </div>
      <div className="flex flex-col gap-2">
        <Button className="w-fit" disabled={updateDisabled(form)} onClick={onUpdate}>
          {form.updating ? (
            <>
              <Loader2 className="animate-spin" />
              Updating...
            </>
          ) : (
            "Update Manifest"
          )}
        </Button>
        {hint && <p className="text-sm text-muted-foreground">{hint}</p>}
      </div>
    </SettingsSection>
  );
}
