// The sync service's secrets never reach a view: in an `env` object the values of SYNC_KEY and of
// the five ENC_ keys are replaced by one fixed mask that does not tell their length.
export const SECRET_MASK = "••••••••";

// The sync service's field-encryption settings, in the order the sync configuration writes them.
export const ENCRYPTION_ENV_KEYS: readonly string[] = [
  "ENC_BILLING_INVOICES",
  "ENC_BILLING_ITEMS",
  "ENC_BILLING_PAYMENTS",
  "ENC_MEDICAL_RECORDS",
  "ENC_PERSONAL_DETAILS",
];

export const SECRET_ENV_KEYS: readonly string[] = ["SYNC_KEY", ...ENCRYPTION_ENV_KEYS];

export function maskEnv(env: Record<string, string>): Record<string, string> {
  const masked = { ...env };
  for (const key of SECRET_ENV_KEYS) if (Object.hasOwn(masked, key)) masked[key] = SECRET_MASK;
  return masked;
}

// A copy of `record` whose `env` (when it has an object there) is masked.
export function maskRecord<T extends object>(record: T): T {
  const env = (record as { env?: unknown }).env;
  if (typeof env !== "object" || env === null) return record;
  return { ...record, env: maskEnv(env as Record<string, string>) };
}

// A copy of an overrides document with every service's `env` masked.
export function maskOverrides<T extends Record<string, object>>(overrides: T): T {
  return Object.fromEntries(Object.entries(overrides).map(([name, override]) => [name, maskRecord(override)])) as T;
}
