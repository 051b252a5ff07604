// The choice of the organization to sync with: one card per organization (its picture or a building
// icon, its name, its type with each word capitalised, its description cut after two lines), the
// selected one marked, and "Continue", enabled once one is selected and nothing runs. A click on a
// card (or Enter or Space on it) calls `onSelect`. An empty list shows only that none was found.
import { Building2, Check } from "lucide-react";
import type { KeyboardEvent } from "react";
import type { Organization } from "../../api/hosted-sync/hosted-sync-client";
import { mergeClassNames } from "../../lib/merge-class-names";
import { Button } from "../ui/button";
import { Card } from "../ui/card";

export interface OrganizationPickerProps {
  organizations: Organization[];
  selectedOrganization: Organization | null;
  onSelect: (organization: Organization) => void;
  onConfirm: () => void;
  isLoading: boolean;
}

function capitaliseWords(text: string): string {
  return text
    .split(" ")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

function OrganizationCard({ organization, selected, onSelect }: { organization: Organization; selected: boolean; onSelect: () => void }) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    onSelect();
  };
  return (
    <Card
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      onClick={onSelect}
      onKeyDown={onKeyDown}
      className={mergeClassNames(
        "cursor-pointer flex-row items-center gap-3 px-4 py-3 transition-colors hover:bg-accent/50",
        selected && "border-primary bg-primary/5",
      )}
    >
      {organization.picUrl ? (
        <img src={organization.picUrl} alt={organization.name} className="size-10 shrink-0 rounded-md object-cover" />
      ) : (
        <div className="flex size-10 shrink-0 items-center justify-center rounded-md bg-muted">
          <Building2 className="size-5 text-muted-foreground" />
        </div>
      )}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="truncate font-semibold">{organization.name}</span>
          {selected && <Check className="size-4 shrink-0 text-primary" aria-label="Selected" />}
        </div>
        <div className="text-xs text-muted-foreground">{capitaliseWords(organization.type ?? "")}</div>
        {organization.description && <div className="line-clamp-2 text-sm text-muted-foreground">{organization.description}</div>}
      </div>
    </Card>
  );
}

export function OrganizationPicker({ organizations, selectedOrganization, onSelect, onConfirm, isLoading }: OrganizationPickerProps) {
  if (organizations.length === 0) {
    return (
      <div className="flex flex-col items-center gap-2 py-6 text-center">
        <Building2 className="size-10 text-muted-foreground" />
        <h2 className="font-semibold">No Organizations Found</h2>
        <p className="text-sm text-muted-foreground">Your account is not associated with any organizations.</p>
      </div>
    );
  }
  return (
    <div className="grid gap-4">
      <p className="text-sm text-muted-foreground">Select the organization you want to sync with this device:</p>
      <div className="grid max-h-[400px] gap-2 overflow-y-auto">
        {organizations.map((organization) => (
          <OrganizationCard
            key={organization.id}
            organization={organization}
            selected={organization.id === selectedOrganization?.id}
            onSelect={() => onSelect(organization)}
          />
        ))}
      </div>
      <div className="flex justify-end">
        <Button onClick={onConfirm} disabled={!selectedOrganization || isLoading}>
          {isLoading ? "Configuring..." : "Continue"}
        </Button>
      </div>
    </div>
  );
}
