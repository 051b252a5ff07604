// The front end's settings. The version is the application's own. The default manifest address is
// what the first-run setup sets and what the settings page offers; a page may carry another one as
// <meta name="corvane:default-manifest-url" content="..."> (an HTTP or HTTPS address), for a
// deployment with its own download host and for tests that serve their own manifest.
export const FRONTEND_VERSION = "1.1.0";

export const DEFAULT_MANIFEST_URL = "https://downloads.corvane.app/corvane/manifests/corvane.json";
const MANIFEST_URL_META = "corvane:default-manifest-url";

// The page's configured manifest address when it is an HTTP or HTTPS address, else the default.
export function defaultManifestUrl(page: Document = document): string {
  const meta = page.querySelector<HTMLMetaElement>(`meta[name="${MANIFEST_URL_META}"]`);
  const given = meta?.content.trim() ?? "";
  if (given === "") return DEFAULT_MANIFEST_URL;
  const protocol = URL.canParse(given) ? new URL(given).protocol : "";
  if (protocol === "http:" || protocol === "https:") return given;
  console.warn("Ignoring the page's default manifest address:", given.slice(0, 100));
  return DEFAULT_MANIFEST_URL;
}

// The base address of the maker's hosted account and sync API, without a trailing "/". A user may
// replace it for one sync configuration; it is never stored.
export const DEFAULT_API_SERVER = "https://api.corvane.app";
