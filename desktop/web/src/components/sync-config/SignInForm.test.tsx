// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deriveSyncServerUrl } from "../../api/hosted-sync/sync-server-url";
import { DEFAULT_API_SERVER } from "../../settings";
import { checkSignIn } from "./sign-in-check";
import { SignInForm } from "./SignInForm";

afterEach(cleanup);

// The form with its two addresses held as the flow holds them: the sync server follows the API server.
function Form({ onSubmit = async () => {}, isLoading = false, error = null as string | null }) {
  const [apiServer, setApiServer] = useState(DEFAULT_API_SERVER);
  const [syncServer, setSyncServer] = useState(deriveSyncServerUrl(DEFAULT_API_SERVER));
  return (
    <SignInForm
      onSubmit={onSubmit}
      isLoading={isLoading}
      error={error}
      apiServer={apiServer}
      syncServer={syncServer}
      onApiServerChange={(text) => {
        setApiServer(text);
        setSyncServer(deriveSyncServerUrl(text));
      }}
      onSyncServerChange={setSyncServer}
    />
  );
}

const field = (id: string) => document.getElementById(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(field(id), { target: { value } });

// The e-mail field itself drops outer blanks (as every browser's e-mail field does), so the check is
// also taken on its own, with the texts as typed.
it.each([
  ["ann@example.com", "pw", {}],
  ["", "pw", { email: "Email is required" }],
  ["   ", "pw", { email: "Email is required" }],
  [" ann@example.com", "pw", { email: "Please enter a valid email address" }],
  ["ann@example.com ", "pw", { email: "Please enter a valid email address" }],
  ["ann@example", "pw", { email: "Please enter a valid email address" }],
  ["ann@.example", "pw", { email: "Please enter a valid email address" }],
  ["ann@example.", "pw", { email: "Please enter a valid email address" }],
  ["a@nn@example.com", "pw", { email: "Please enter a valid email address" }],
  ["ann@sub..example", "pw", {}],
  ["ann@example.com", " ", {}],
  ["ann@example.com", "", { password: "Password is required" }],
  ["", "", { email: "Email is required", password: "Password is required" }],
])("the check of %j and %j gives %j", (email, password, errors) => {
  expect(checkSignIn(email, password)).toEqual(errors);
});

describe("the form check", () => {
  it("shows every field error at once and sends nothing", () => {
    const onSubmit = vi.fn(async () => {});
    render(<Form onSubmit={onSubmit} />);
    type("email", "ann@example");
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    expect(screen.getByText("Please enter a valid email address")).toBeTruthy();
    expect(screen.getByText("Password is required")).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it("sends the e-mail and a password of one blank as typed, on Enter too", () => {
    const onSubmit = vi.fn(async () => {});
    render(<Form onSubmit={onSubmit} />);
    type("email", "ann@example.com");
    type("password", " ");
    fireEvent.submit(field("password").form as HTMLFormElement);
    expect(onSubmit).toHaveBeenCalledWith("ann@example.com", " ");
  });

  it("clears only the error of the field typed in", () => {
    render(<Form />);
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    type("email", "a");
    expect(screen.queryByText("Email is required")).toBeNull();
    expect(screen.getByText("Password is required")).toBeTruthy();
  });
});

it("keeps the password masked until it is shown, and the toggle out of the Tab order", () => {
  render(<Form />);
  expect(field("password").type).toBe("password");
  const toggle = screen.getByRole("button", { name: "Show password" });
  expect(toggle.tabIndex).toBe(-1);
  fireEvent.click(toggle);
  expect(field("password").type).toBe("text");
  fireEvent.click(screen.getByRole("button", { name: "Hide password" }));
  expect(field("password").type).toBe("password");
});

it("derives the sync server from the API server until the sync server is typed", () => {
  render(<Form />);
  expect(field("api-server")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
  expect(field("api-server").value).toBe("https://api.corvane.app");
  expect(field("sync-server").value).toBe("https://sync.corvane.app");
  type("api-server", "https://id.example.org:8443");
  expect(field("sync-server").value).toBe("https://sync.example.org:8443");
  type("sync-server", "wss://relay.example.org");
  expect(field("sync-server").value).toBe("wss://relay.example.org");
  type("api-server", "https://example.net");
  expect(field("sync-server").value).toBe("https://sync.example.net");
  expect(screen.getByText("Auto-derived from API server")).toBeTruthy();
});

it("shows the failure under Login Failed and disables everything while busy", () => {
  render(<Form isLoading error="Wrong password" />);
  expect(screen.getByRole("alert").textContent).toBe("Login FailedWrong password");
  expect(screen.getByRole("button", { name: "Signing in..." })).toBeTruthy();
  const controls = [...document.querySelectorAll("input, button")] as (HTMLInputElement | HTMLButtonElement)[];
  expect(controls.length).toBeGreaterThan(3);
  expect(controls.every((control) => control.disabled)).toBe(true);
});
