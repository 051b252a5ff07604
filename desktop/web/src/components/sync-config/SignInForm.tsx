// The sign-in form of the sync configuration: e-mail and password, an "Advanced" section with the
// API server and sync server addresses, and "Sign In". On submit it checks both fields (see
// sign-in-check.ts) and, without errors, awaits `onSubmit` with the trimmed e-mail and the password
// as typed. Typing in a field clears that field's error. `error` is shown above the fields under
// "Login Failed"; while `isLoading` every field and button is disabled. The password is masked
// unless the user shows it; the form never writes it anywhere but to `onSubmit`.
import { ChevronDown, ChevronRight, Eye, EyeOff, Loader2 } from "lucide-react";
import { type ChangeEvent, type FormEvent, type ReactNode, useState } from "react";
import { deriveSyncServerUrl } from "../../api/hosted-sync/sync-server-url";
import { DEFAULT_API_SERVER } from "../../settings";
import { Alert } from "../ui/alert";
import { Button } from "../ui/button";
import { Input } from "../ui/input";
import { checkSignIn, type SignInErrors } from "./sign-in-check";

export interface SignInFormProps {
  onSubmit: (email: string, password: string) => Promise<void>;
  isLoading: boolean;
  error: string | null;
  apiServer: string;
  syncServer: string;
  onApiServerChange: (text: string) => void;
  onSyncServerChange: (text: string) => void;
}

function FieldLabel({ htmlFor, children, required = false }: { htmlFor: string; children: ReactNode; required?: boolean }) {
  return (
    <label htmlFor={htmlFor} className="text-sm font-medium leading-none">
      {children}
      {required && " "}
      {required && <span className="text-destructive">*</span>}
    </label>
  );
}

function FieldError({ id, text }: { id: string; text: string | undefined }) {
  if (!text) return null;
  return (
    <p id={id} className="text-xs text-destructive">
      {text}
    </p>
  );
}

export function SignInForm({ onSubmit, isLoading, error, apiServer, syncServer, onApiServerChange, onSyncServerChange }: SignInFormProps) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [passwordShown, setPasswordShown] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [fieldErrors, setFieldErrors] = useState<SignInErrors>({});

  // Typing in a field takes its text and clears that field's error.
  const typed = (field: keyof SignInErrors, take: (text: string) => void) => (event: ChangeEvent<HTMLInputElement>) => {
    take(event.target.value);
    setFieldErrors((errors) => ({ ...errors, [field]: undefined }));
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const errors = checkSignIn(email, password);
    setFieldErrors(errors);
    if (errors.email || errors.password) return;
    await onSubmit(email.trim(), password);
  };

  return (
    <form onSubmit={(event) => void submit(event)} noValidate className="grid gap-4">
      {error && (
        <Alert variant="destructive" title="Login Failed" className="border-destructive/50 bg-destructive/5">
          {error}
        </Alert>
      )}
      <div className="grid gap-2">
        <FieldLabel htmlFor="email" required>
          Email
        </FieldLabel>
        <Input
          id="email"
          type="email"
          placeholder="you@example.com"
          autoComplete="email"
          autoFocus
          value={email}
          disabled={isLoading}
          aria-invalid={fieldErrors.email !== undefined}
          aria-describedby={fieldErrors.email ? "email-error" : undefined}
          onChange={typed("email", setEmail)}
        />
        <FieldError id="email-error" text={fieldErrors.email} />
      </div>
      <div className="grid gap-2">
        <FieldLabel htmlFor="password" required>
          Password
        </FieldLabel>
        <div className="relative">
          <Input
            id="password"
            type={passwordShown ? "text" : "password"}
            placeholder="Enter your password"
            autoComplete="current-password"
            className="pr-10"
            value={password}
            disabled={isLoading}
            aria-invalid={fieldErrors.password !== undefined}
            aria-describedby={fieldErrors.password ? "password-error" : undefined}
            onChange={typed("password", setPassword)}
          />
          <button
            type="button"
            tabIndex={-1}
            disabled={isLoading}
            aria-label={passwordShown ? "Hide password" : "Show password"}
            className="absolute inset-y-0 right-0 flex items-center px-3 text-muted-foreground hover:text-foreground disabled:opacity-50"
            onClick={() => setPasswordShown((shown) => !shown)}
          >
            {passwordShown ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
          </button>
        </div>
        <FieldError id="password-error" text={fieldErrors.password} />
      </div>
      <div className="grid gap-3">
        <Button
          type="button"
          variant="ghost"
          size="sm"
          className="w-fit px-0 text-muted-foreground"
          disabled={isLoading}
          aria-expanded={advancedOpen}
          onClick={() => setAdvancedOpen((open) => !open)}
        >
          {advancedOpen ? <ChevronDown /> : <ChevronRight />}
          Advanced
        </Button>
        {advancedOpen && (
          <div className="grid gap-3 border-l pl-4">
            <div className="grid gap-2">
              <FieldLabel htmlFor="api-server">API Server</FieldLabel>
              <Input
                id="api-server"
                type="url"
                placeholder={DEFAULT_API_SERVER}
                value={apiServer}
                disabled={isLoading}
                onChange={(event) => onApiServerChange(event.target.value)}
              />
            </div>
            <div className="grid gap-2">
              <FieldLabel htmlFor="sync-server">Sync Server</FieldLabel>
              <Input
                id="sync-server"
                type="url"
                placeholder={deriveSyncServerUrl(DEFAULT_API_SERVER)}
                value={syncServer}
                disabled={isLoading}
                onChange={(event) => onSyncServerChange(event.target.value)}
              />
              <p className="text-xs text-muted-foreground">Auto-derived from API server</p>
            </div>
          </div>
        )}
      </div>
      <Button type="submit" className="w-full" disabled={isLoading}>
        {isLoading && <Loader2 className="animate-spin" />}
        {isLoading ? "Signing in..." : "Sign In"}
      </Button>
    </form>
  );
}
