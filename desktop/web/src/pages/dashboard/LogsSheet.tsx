// The sheet with the logs viewer of the current logs record (65 % of the window's height, 15 % to
// 90 %, its height kept across openings). The viewer is drawn only while the sheet is open, so each
// opening starts it afresh; the page keeps the record, the line count and the auto-refresh flag.
import { memo } from "react";
import type { LogEntry } from "../../api/types";
import { ResizableBottomSheet } from "../../components/bottom-sheet/ResizableBottomSheet";
import { LogViewer } from "../../components/log-viewer/LogViewer";

export interface LogsRecord {
  name: string;
  entries: LogEntry[];
}

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  record: LogsRecord | null;
  isLoading: boolean;
  lineCount: number;
  onLineCountChange: (count: number) => void;
  autoRefresh: boolean;
  onAutoRefreshChange: (on: boolean) => void;
  onRefresh: () => void;
}

// Drawn again only when one of its props changes (the dashboard draws again at every change of
// the service list).
export const LogsSheet = memo(function LogsSheet({ open, onOpenChange, record, isLoading, lineCount, onLineCountChange, autoRefresh, onAutoRefreshChange, onRefresh }: Props) {
  return (
    <ResizableBottomSheet open={open} onOpenChange={onOpenChange} defaultHeight={65} minHeight={15} maxHeight={90} keepHeight dark title={record ? `Logs of ${record.name}` : "Logs"}>
      {record && (
        <LogViewer
          className="min-h-0 flex-1"
          serviceName={record.name}
          logs={record.entries}
          isLoading={isLoading}
          lineCount={lineCount}
          onLineCountChange={onLineCountChange}
          autoRefresh={autoRefresh}
          onAutoRefreshChange={onAutoRefreshChange}
          onRefresh={onRefresh}
        />
      )}
    </ResizableBottomSheet>
  );
});
