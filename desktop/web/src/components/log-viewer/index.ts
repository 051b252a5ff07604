export { AnsiText, parseAnsi, type AnsiSegment } from "./ansi-text";
export { formatLogEntry, type FormattedLogEntry, type LogLevel } from "./format-log-entry";
export { LogViewer, type LogViewerProps } from "./LogViewer";
