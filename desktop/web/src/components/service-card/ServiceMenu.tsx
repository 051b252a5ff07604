// The card's menu of actions. Entries whose callback is missing are left out; every entry is
// disabled while the card is busy. "Start", "Stop" and "Restart" ask the card for a confirmation;
// the other entries act at once. The menu itself is made when its button is first pointed at,
// focused or pressed (`Armed`); until then the button is drawn alone, as the closed menu leaves it.
import { Activity, EllipsisVertical, FileBraces, FileText, Heart, Play, RotateCw, Square } from "lucide-react";
import { memo, type ReactNode } from "react";
import type { ServiceState } from "../../api/types";
import { Armed } from "../ui/armed";
import { Button } from "../ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "../ui/dropdown-menu";
import { spriteIcon } from "../ui/sprite-icon";
import type { Confirmation } from "./service-look";
import type { CustomAction } from "./ServiceCard";

interface Props {
  state: ServiceState;
  busy: boolean;
  canStart: boolean;
  canStop: boolean;
  canRestart: boolean;
  onConfirm: (type: Confirmation) => void;
  onCheckHealth?: () => void;
  onViewLogs?: () => void;
  onViewJson: () => void;
  customActions: readonly CustomAction[];
}

// The menu button of every card draws its icon as one shared drawing.
const menuIcon = spriteIcon("EllipsisVertical", EllipsisVertical);

const closedMenu = { type: "button", "aria-haspopup": "menu", "aria-expanded": false, "data-state": "closed" };

// Drawn again only when one of its props changes.
export const ServiceMenu = memo(function ServiceMenu(props: Props) {
  return (
    <Armed idle={closedMenu} real={(button) => <MadeMenu {...props}>{button}</MadeMenu>}>
      <Button variant="ghost" size="icon" className="size-8">
        {menuIcon()}
        <span className="sr-only">Service actions</span>
      </Button>
    </Armed>
  );
});

function MadeMenu({ state, busy, canStart, canStop, canRestart, onConfirm, onCheckHealth, onViewLogs, onViewJson, customActions, children }: Props & { children: ReactNode }) {
  const stopped = state === "Stopped" || state === "Failed";
  const running = state === "Running";
  return (
    <DropdownMenu modal={false}>
      <DropdownMenuTrigger asChild>{children}</DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        {stopped && canStart && (
          <DropdownMenuItem disabled={busy} onSelect={() => onConfirm("start")}>
            <Play className="text-green-600" />
            Start
          </DropdownMenuItem>
        )}
        {running && canStop && (
          <DropdownMenuItem disabled={busy} onSelect={() => onConfirm("stop")}>
            <Square className="text-red-600" />
            Stop
          </DropdownMenuItem>
        )}
        {running && canRestart && (
          <DropdownMenuItem disabled={busy} onSelect={() => onConfirm("restart")}>
            <RotateCw className="text-red-600" />
            Restart
          </DropdownMenuItem>
        )}
        {running && onCheckHealth && (
          <DropdownMenuItem disabled={busy} onSelect={onCheckHealth}>
            <Heart className="text-blue-600" />
            Check Health
          </DropdownMenuItem>
        )}
        {customActions.map((action) => {
          const Icon = action.icon ?? Activity;
          return (
            <DropdownMenuItem key={action.label} disabled={busy} onSelect={action.onClick}>
              <Icon />
              {action.label}
            </DropdownMenuItem>
          );
        })}
        {(stopped || running || customActions.length > 0) && <DropdownMenuSeparator />}
        {onViewLogs && (
          <DropdownMenuItem disabled={busy} onSelect={onViewLogs}>
            <FileText />
            View Logs
          </DropdownMenuItem>
        )}
        <DropdownMenuItem disabled={busy} onSelect={onViewJson}>
          <FileBraces />
          View JSON
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
