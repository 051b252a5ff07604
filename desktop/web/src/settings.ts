// The front end's settings. The version is the application's own. A page may carry its own value of
// a setting as <meta name="corvane:{setting}" content="...">, for a deployment of its own and for
// tests; a value that is not of the setting's form is ignored with a console warning.
// - The default manifest address is what the first-run setup sets and what the settings page
//   offers; the page's "corvane:default-manifest-url" must be an HTTP or HTTPS address.
// - The field-encryption key is what the sync configuration writes into the sync service's five
//   ENC_ settings; the page's "corvane:field-encryption-key" must be "1::1::", 64 hexadecimal
//   digits, "::" and 32 hexadecimal digits, with capital A to F. It is never shown nor logged.
export const FRONTEND_VERSION = "1.1.0";

export const DEFAULT_MANIFEST_URL = "https://downloads.corvane.app/corvane/manifests/corvane.json";
const MANIFEST_URL_META = "corvane:default-manifest-url";

export const DEFAULT_FIELD_ENCRYPTION_KEY =
  "1::1::D6474F266FD25B35131903E96956E777431A752FD7D810597CF2FBCF9EED1ECC::768EEA516AB15895076D401D70A517A5";
const FIELD_ENCRYPTION_KEY_META = "corvane:field-encryption-key";
const FIELD_ENCRYPTION_KEY_FORM = /^1::1::[0-9A-F]{64}::[0-9A-F]{32}$/;

// The trimmed content of the page's setting, or "" when it has none.
function pageSetting(page: Document, name: string): string {
  return page.querySelector<HTMLMetaElement>(`meta[name="${name}"]`)?.content.trim() ?? "";
}

// The page's configured manifest address when it is an HTTP or HTTPS address, else the default.
export function defaultManifestUrl(page: Document = document): string {
  const given = pageSetting(page, MANIFEST_URL_META);
  if (given === "") return DEFAULT_MANIFEST_URL;
  const protocol = URL.canParse(given) ? new URL(given).protocol : "";
  if (protocol === "http:" || protocol === "https:") return given;
  console.warn("Ignoring the page's default manifest address:", given.slice(0, 100));
  return DEFAULT_MANIFEST_URL;
}

// The page's configured field-encryption key when it has the key's form, else the default.
export function fieldEncryptionKey(page: Document = document): string {
  const given = pageSetting(page, FIELD_ENCRYPTION_KEY_META);
  if (given === "") return DEFAULT_FIELD_ENCRYPTION_KEY;
  if (FIELD_ENCRYPTION_KEY_FORM.test(given)) return given;
  console.warn("Ignoring the page's field-encryption key: it is not of the key's form");
  return DEFAULT_FIELD_ENCRYPTION_KEY;
}

// The base address of the maker's hosted account and sync API, without a trailing "/". A user may
// replace it for one sync configuration; it is never stored.
export const DEFAULT_API_SERVER = "https://api.corvane.app";
