// The search box and the status filter over the cards; on narrow windows the two stack.
import { memo } from "react";
import { Filter, Search } from "lucide-react";
import { Input } from "../../components/ui/input";
import { Select } from "../../components/ui/select";
import { FILTER_OPTIONS, type StatusFilter } from "./service-view";

interface Props {
  search: string;
  onSearchChange: (search: string) => void;
  filter: StatusFilter;
  onFilterChange: (filter: StatusFilter) => void;
}

// Drawn again only when one of its props changes (the dashboard draws again at every change of
// the service list).
export const ServiceFilters = memo(function ServiceFilters({ search, onSearchChange, filter, onFilterChange }: Props) {
  return (
    <div className="flex flex-col gap-3 sm:flex-row sm:items-center">
      <div className="relative flex-1">
        <Search className="absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" />
        <Input
          className="bg-background pl-9"
          placeholder="Search services by name, label, or description..."
          value={search}
          onChange={(event) => onSearchChange(event.target.value)}
        />
      </div>
      <div className="flex items-center gap-2">
        <Filter className="size-4 text-muted-foreground" />
        <Select
          aria-label="Filter services"
          className="w-48"
          placeholder="Filter services"
          value={filter}
          onValueChange={(value) => onFilterChange(value as StatusFilter)}
          options={FILTER_OPTIONS}
        />
      </div>
    </div>
  );
});
