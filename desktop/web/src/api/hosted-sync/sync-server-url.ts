// The sync server's address derived from the hosted API's address: "sync." before a two-label host
// ("https://corvane.app" gives "https://sync.corvane.app"), the first label replaced by "sync" for
// three or more ("https://api.corvane.app:8443/v1" gives "https://sync.corvane.app:8443"). Path,
// query, fragment and user information are dropped; an explicit port that is not the scheme's
// default stays. A text that is no URL, a one-label host and a host written as an IP address come
// back unchanged (an address has no labels to replace).
export function deriveSyncServerUrl(apiServer: string): string {
  if (!URL.canParse(apiServer)) return apiServer;
  const url = new URL(apiServer);
  const host = url.hostname;
  if (host.startsWith("[") || /^[0-9.]+$/.test(host)) return apiServer;
  const labels = host.split(".");
  if (labels.length < 2) return apiServer;
  const domain = labels.length === 2 ? host : labels.slice(1).join(".");
  const port = url.port === "" ? "" : `:${url.port}`;
  return `${url.protocol}//sync.${domain}${port}`;
}
