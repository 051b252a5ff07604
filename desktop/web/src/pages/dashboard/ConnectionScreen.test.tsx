// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionScreen } from "./ConnectionScreen";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("the progress form", () => {
  it("counts the store's wait down, then offers Retry Now", () => {
    const onRetry = vi.fn();
    const { rerender } = render(<ConnectionScreen onRetry={onRetry} retryCount={3} maxRetries={5} nextRetryIn={4} error="Network error" />);
    expect(screen.getByText("Starting Corvane")).toBeTruthy();
    expect(screen.getByText("Connecting to orchestrator services...")).toBeTruthy();
    expect(screen.getByText("Attempt 3 of 5")).toBeTruthy();
    expect(screen.getByText("Retrying in 4 seconds...")).toBeTruthy();
    expect(screen.getByText("Last error: Network error")).toBeTruthy();
    expect(button("Retrying...").disabled).toBe(true);

    for (const left of [3, 2, 1]) {
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.getByText(`Retrying in ${left} second${left === 1 ? "" : "s"}...`)).toBeTruthy();
    }
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("Please wait while services initialize")).toBeTruthy();
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.queryByText(/Retrying in/)).toBeNull();
    fireEvent.click(button("Retry Now"));
    expect(onRetry).toHaveBeenCalledOnce();

    // A new wait from the store starts the count again.
    rerender(<ConnectionScreen onRetry={onRetry} retryCount={4} maxRetries={5} nextRetryIn={8} error="Network error" />);
    expect(screen.getByText("Retrying in 8 seconds...")).toBeTruthy();
  });

  it("before any retry shows neither the attempt nor the last error", () => {
    render(<ConnectionScreen onRetry={() => {}} maxRetries={5} error="Network error" />);
    expect(screen.queryByText(/Attempt/)).toBeNull();
    expect(screen.queryByText(/Last error/)).toBeNull();
    expect(button("Retry Now").disabled).toBe(false);
  });

  it("while initialising says the default configuration is loading", () => {
    render(<ConnectionScreen onRetry={() => {}} maxRetries={5} isInitializing />);
    expect(screen.getByText("Initializing Corvane")).toBeTruthy();
    expect(screen.getByText("Loading default configuration...")).toBeTruthy();
    expect(screen.getByText("Setting up your workspace for the first time")).toBeTruthy();
  });
});

describe("the unavailable form", () => {
  it("shows once the retries reach the maximum, with the error's details while there is one", () => {
    const onRetry = vi.fn();
    const { rerender } = render(<ConnectionScreen onRetry={onRetry} retryCount={5} maxRetries={5} nextRetryIn={3} error="Network error" />);
    expect(screen.getByText("Service Unavailable")).toBeTruthy();
    expect(screen.getByText("Unable to connect to Corvane services after multiple attempts")).toBeTruthy();
    expect(screen.getByText("Error details:")).toBeTruthy();
    expect(screen.getByText("Network error")).toBeTruthy();
    for (const line of ["Please check that:", "• Corvane services are running", "• Network connection is stable", "• No firewall blocking connections"]) {
      expect(screen.getByText(line)).toBeTruthy();
    }
    fireEvent.click(button("Try Again"));
    expect(onRetry).toHaveBeenCalledOnce();

    rerender(<ConnectionScreen onRetry={onRetry} retryCount={6} maxRetries={5} error={null} />);
    expect(screen.getByText("Service Unavailable")).toBeTruthy();
    expect(screen.queryByText("Error details:")).toBeNull();
  });
});
