// Whether a URL's host name (as URL writes it: lower case, an IPv6 address in brackets) names this
// machine's loopback interface: 127.0.0.1, [::1] or localhost.
const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

export function isLoopbackHost(hostname: string): boolean {
  return LOOPBACK_HOSTS.has(hostname);
}
