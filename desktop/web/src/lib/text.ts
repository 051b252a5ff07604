// Texts read from values of unknown shape: answers, parsed lines and caught failures.

// The value when it is a text that is not empty, else undefined.
export function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

// The message of a caught failure, or `fallback` when it is not an error or says nothing.
export function messageOf(error: unknown, fallback = "Unknown error"): string {
  return (error instanceof Error && nonEmptyText(error.message)) || fallback;
}
