import { expect, it } from "vitest";
import { deriveSyncServerUrl } from "./sync-server-url";

it.each([
  ["https://corvane.app", "https://sync.corvane.app"],
  ["https://api.corvane.app", "https://sync.corvane.app"],
  ["https://a.b.corvane.app", "https://sync.b.corvane.app"],
  ["https://api.corvane.app:8443/v1?x=1#f", "https://sync.corvane.app:8443"],
  ["https://api.corvane.app:443/v1", "https://sync.corvane.app"],
  ["http://api.corvane.app:80", "http://sync.corvane.app"],
  ["https://user:pw@api.corvane.app", "https://sync.corvane.app"],
  ["http://localhost:8080/path", "http://localhost:8080/path"],
  ["http://127.0.0.1:9000", "http://127.0.0.1:9000"],
  ["http://[::1]:9000", "http://[::1]:9000"],
  ["not a url/path", "not a url/path"],
  ["", ""],
])("%j gives %j", (apiServer, syncServer) => {
  expect(deriveSyncServerUrl(apiServer)).toBe(syncServer);
});
