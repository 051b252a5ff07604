// The dashboard's screen while the store is not connected or has nothing to show yet: the
// unavailable form once `retryCount` reaches `maxRetries`, else the progress form. The countdown is
// the screen's own: it takes `nextRetryIn` when first drawn and whenever that input changes, then
// drops by one each second (on the page's one clock) down to 0; while it runs the retry button is
// disabled. The initialising form with an `error` is a first-run setup that failed: it no longer
// says it loads, and offers its retry with the cause. A `loadError` is a read that failed and is made
// again: the form still says it loads and shows the failure as the last error.
import { CircleAlert, Clock, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";
import { mergeClassNames } from "../../lib/merge-class-names";
import { useTicksSince } from "../../lib/use-second-clock";

interface Props {
  onRetry: () => void;
  retryCount?: number;
  maxRetries: number;
  nextRetryIn?: number;
  error?: string | null;
  loadError?: string | null;
  isInitializing?: boolean;
}

function Screen({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-1 items-center justify-center bg-gray-50 p-4">
      <Card className="w-full max-w-md">{children}</Card>
    </div>
  );
}

function Badge({ tone, children }: { tone: "red" | "blue"; children: ReactNode }) {
  const colours = tone === "red" ? "bg-red-100 text-red-600" : "bg-blue-100 text-blue-600";
  return <div className={mergeClassNames("mx-auto mb-2 flex size-12 items-center justify-center rounded-full", colours)}>{children}</div>;
}

export function ConnectionScreen({ onRetry, retryCount = 0, maxRetries, nextRetryIn = 0, error, loadError, isInitializing = false }: Props) {
  const secondsLeft = Math.max(0, nextRetryIn - useTicksSince(nextRetryIn, nextRetryIn > 0));
  const counting = secondsLeft > 0;

  if (retryCount >= maxRetries) {
    return (
      <Screen>
        <CardHeader className="text-center">
          <Badge tone="red">
            <CircleAlert className="size-6" />
          </Badge>
          <CardTitle className="text-red-600">Service Unavailable</CardTitle>
          <CardDescription>Unable to connect to Corvane services after multiple attempts</CardDescription>
        </CardHeader>
        <CardContent className="space-y-4">
          {error && (
            <div className="rounded-md bg-gray-100 p-3 text-sm">
              <p className="font-medium text-gray-700">Error details:</p>
              <p className="mt-1 break-words text-gray-600">{error}</p>
            </div>
          )}
          <div className="text-sm text-gray-600">
            <p className="font-medium">Please check that:</p>
            <p>• Corvane services are running</p>
            <p>• Network connection is stable</p>
            <p>• No firewall blocking connections</p>
          </div>
          <Button className="w-full" onClick={onRetry}>
            <RefreshCw />
            Try Again
          </Button>
        </CardContent>
      </Screen>
    );
  }

  const setupFailed = isInitializing && Boolean(error);
  const description = setupFailed
    ? "Failed to initialize. You can change manifest URL in Settings."
    : isInitializing
      ? "Loading default configuration..."
      : "Connecting to orchestrator services...";
  return (
    <Screen>
      <CardHeader className="text-center">
        <Badge tone="blue">
          <RefreshCw className={setupFailed ? "size-6" : "size-6 animate-spin"} />
        </Badge>
        <CardTitle>{isInitializing ? "Initializing Corvane" : "Starting Corvane"}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4 text-center text-sm text-gray-600">
        {retryCount > 0 && (
          <p>
            Attempt {retryCount} of {maxRetries}
          </p>
        )}
        {counting ? (
          <p className="flex items-center justify-center gap-1">
            <Clock className="size-4" />
            Retrying in {secondsLeft} second{secondsLeft === 1 ? "" : "s"}...
          </p>
        ) : (
          !setupFailed && <p>{isInitializing ? "Setting up your workspace for the first time" : "Please wait while services initialize"}</p>
        )}
        {error && (retryCount > 0 || setupFailed) && <p className="rounded-md bg-gray-100 p-2 text-xs text-gray-600">Last error: {error}</p>}
        {loadError && !setupFailed && <p className="rounded-md bg-gray-100 p-2 text-xs text-gray-600">Last error: {loadError}</p>}
        <Button variant="outline" className="w-full" disabled={counting} onClick={onRetry}>
          <RefreshCw className={counting ? "animate-spin" : undefined} />
          {counting ? "Retrying..." : "Retry Now"}
        </Button>
      </CardContent>
    </Screen>
  );
}
