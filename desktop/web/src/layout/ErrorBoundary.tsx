// Catches a failure while drawing anything below it and shows a card in its place until "Try
// Again" draws the pages again (which shows the card again if they fail again) or the page is
// reloaded. Failures in event handlers and promises are not caught here.
import { RefreshCw, TriangleAlert } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../components/ui/card";

interface Props {
  children: ReactNode;
  // What "Reload App" does; the whole page is reloaded unless a caller (a test) says otherwise.
  onReload?: () => void;
}

interface State {
  hasError: boolean;
  error: Error | null;
  errorInfo: ErrorInfo | null;
}

function asError(failure: unknown): Error {
  return failure instanceof Error ? failure : new Error(String(failure));
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(failure: unknown): Partial<State> {
    return { hasError: true, error: asError(failure) };
  }

  componentDidCatch(failure: unknown, errorInfo: ErrorInfo) {
    console.error("Error caught by boundary:", failure, errorInfo);
    this.setState({ errorInfo });
  }

  handleReset = () => {
    this.setState({ hasError: false, error: null, errorInfo: null });
  };

  handleReload = () => {
    (this.props.onReload ?? (() => window.location.reload()))();
  };

  render() {
    if (!this.state.hasError) return this.props.children;
    const { error } = this.state;
    return (
      <div className="flex min-h-screen items-center justify-center p-4">
        <Card className="w-full max-w-md">
          <CardHeader>
            <CardTitle className="flex items-center gap-2 text-red-600">
              <TriangleAlert className="size-5" />
              Application Error
            </CardTitle>
            <CardDescription>Something went wrong and the application crashed. This is usually temporary.</CardDescription>
          </CardHeader>
          <CardContent className="space-y-4">
            {error && (
              <details className="rounded-md bg-muted p-3 text-sm">
                <summary className="cursor-pointer font-medium">Error Details</summary>
                <pre className="mt-2 overflow-auto whitespace-pre-wrap text-xs">{error.message}</pre>
              </details>
            )}
            <div className="flex gap-2">
              <Button variant="outline" size="sm" onClick={this.handleReset}>
                Try Again
              </Button>
              <Button size="sm" onClick={this.handleReload}>
                <RefreshCw />
                Reload App
              </Button>
            </div>
          </CardContent>
        </Card>
      </div>
    );
  }
}
