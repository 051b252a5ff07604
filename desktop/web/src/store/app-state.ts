// The state of the front end's store: its fields with their initial values, and its actions.
import type {
  LogEntry,
  Manifest,
  OrchestratorStatus,
  ServiceInstance,
  ServiceOverrides,
} from "../api/types";
import type { StoreError } from "./store-error";

export type ConnectionState = "connecting" | "waiting" | "connected" | "error";
type Timer = ReturnType<typeof setTimeout>;

export interface AppData {
  services: ServiceInstance[];
  orchestratorStatus: OrchestratorStatus | null;
  manifest: Manifest | null;
  resolvedManifest: unknown;
  manifestVersions: Manifest[];
  serviceOverrides: ServiceOverrides | null;
  replidStatus: unknown;
  replidStatusError: string | null;
  replidStatusLastFetch: number | null;
  connectionState: ConnectionState;
  retryCount: number;
  maxRetries: number;
  nextRetryIn: number;
  lastError: string | null;
  // Per operation key; a missing key reads as not running and without failure.
  isLoading: Record<string, boolean>;
  errors: Record<string, StoreError | null>;
  _pollingInterval: ReturnType<typeof setInterval> | null;
  _retryTimeout: Timer | null;
  _isInitialized: boolean;
  _replidPollingInterval: ReturnType<typeof setInterval> | null;
}

export interface AppActions {
  initialize(): Promise<void>;
  cleanup(): void;
  resetConnectionState(): void;
  retryConnection(): void;
  // Reads: they record a failure and never reject.
  fetchServices(showLoading?: boolean): Promise<void>;
  fetchOrchestratorStatus(showLoading?: boolean): Promise<void>;
  fetchManifest(): Promise<void>;
  fetchResolvedManifest(): Promise<void>;
  fetchManifestVersions(): Promise<void>;
  fetchServiceOverrides(): Promise<void>;
  // Changes: they record a failure and reject with it.
  setManifestFromUrl(url: string): Promise<void>;
  setManifestFromFile(path: string): Promise<void>;
  setManifestFromJson(manifestJson: string): Promise<void>;
  applyManifestVersion(version: string): Promise<void>;
  refreshManifest(): Promise<void>;
  updateServiceOverrides(overrides: ServiceOverrides): Promise<void>;
  clearServiceOverrides(): Promise<void>;
  startService(name: string): Promise<void>;
  stopService(name: string): Promise<void>;
  restartService(name: string): Promise<void>;
  checkServiceHealth(name: string): Promise<void>;
  fetchServiceLogs(name: string, lines?: number): Promise<LogEntry[]>;
  startOrchestrator(): Promise<void>;
  stopOrchestrator(): Promise<void>;
  restartOrchestrator(): Promise<void>;
  resetDatabase(): Promise<void>;
  resetCache(): Promise<void>;
  resetData(): Promise<void>;
  fetchReplidStatus(): Promise<void>;
  startReplidPolling(): void;
  stopReplidPolling(): void;
}

export type AppState = AppData & AppActions;

export const initialAppData: Readonly<AppData> = {
  services: [],
  orchestratorStatus: null,
  manifest: null,
  resolvedManifest: null,
  manifestVersions: [],
  serviceOverrides: null,
  replidStatus: null,
  replidStatusError: null,
  replidStatusLastFetch: null,
  connectionState: "connecting",
  retryCount: 0,
  maxRetries: 5,
  nextRetryIn: 0,
  lastError: null,
  isLoading: {},
  errors: {},
  _pollingInterval: null,
  _retryTimeout: null,
  _isInitialized: false,
  _replidPollingInterval: null,
};

export const POLL_INTERVAL_MS = 2_000;
export const REPLID_POLL_INTERVAL_MS = 3_000;
export const MAX_RETRY_WAIT_S = 30;
