import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeFetch, type Reply } from "../../testing/fake-fetch";
import { INSECURE_ADDRESS } from "./hosted-address";
import { createRelaydockClient, fetchOrganizations, HOSTED_TIMEOUT_MESSAGE, signIn } from "./hosted-sync-client";

const API = "https://api.corvane.app";
let hosted: FakeFetch;

beforeEach(() => {
  hosted = new FakeFetch();
  hosted.install();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const refused = (status: number, body: string, statusText = ""): Reply => ({ status, body, statusText });

describe("signIn", () => {
  it("posts the e-mail and password as JSON and yields the user and the token", async () => {
    hosted.json("POST", "/auth/sign-in/email", { user: { id: "u1", email: "a@b.co", name: "Ann", extra: 1 }, token: "tok" });
    await expect(signIn(API, "a@b.co", " pw ")).resolves.toEqual({ user: { id: "u1", email: "a@b.co", name: "Ann" }, token: "tok" });
    const [request] = hosted.requests;
    expect(request?.url).toBe(`${API}/auth/sign-in/email`);
    expect(request?.method).toBe("POST");
    expect(request?.headers).toMatchObject({ "content-type": "application/json", accept: "application/json" });
    expect(JSON.parse(request?.body ?? "")).toEqual({ email: "a@b.co", password: " pw " });
  });

  it.each([
    ["a JSON message", refused(401, '{"message":"Wrong password","error":"e"}', "Unauthorized"), "Wrong password"],
    ["a JSON error only", refused(401, '{"message":"","error":"Locked"}', "Unauthorized"), "Locked"],
    ["JSON without either", refused(401, '{"code":7}', "Unauthorized"), "Authentication failed"],
    ["JSON that is no object", refused(500, "42", "Server Error"), "Authentication failed"],
    ["a body that is no JSON", refused(502, "<html>", "Bad Gateway"), "Bad Gateway"],
    ["no JSON and no status text", refused(502, "<html>"), "Authentication failed"],
    ["no user", { status: 200, body: '{"token":"t"}' }, "Invalid authentication response"],
    ["a user without id", { status: 200, body: '{"user":{"email":"a@b.co"},"token":"t"}' }, "Invalid authentication response"],
    ["a user but no token", { status: 200, body: '{"user":{"id":"u1"}}' }, "Authentication token not received"],
  ])("fails on %s", async (_case, reply, message) => {
    hosted.on("POST", "/auth/sign-in/email", reply);
    await expect(signIn(API, "a@b.co", "pw")).rejects.toThrow(new Error(message));
  });

  it("passes on a failure to connect as fetch gave it", async () => {
    hosted.on("POST", "/auth/sign-in/email", "refuse");
    await expect(signIn(API, "a@b.co", "pw")).rejects.toThrow(new TypeError("fetch failed"));
  });

  it("fails with the JSON reader's error on an accepted answer that is no JSON", async () => {
    hosted.on("POST", "/auth/sign-in/email", { status: 200, body: "not json" });
    await expect(signIn(API, "a@b.co", "pw")).rejects.toThrow(SyntaxError);
  });
});

describe("fetchOrganizations", () => {
  const path = "/organization-members?uid=user%201%2F%26x&$expand=organization";

  it("sends the bearer token, encodes the user id and keeps the records that hold an organization", async () => {
    const org = (id: string) => ({ id, name: `Org ${id}`, type: "clinic", unread: true });
    hosted.json("GET", path, { data: [{ organization: org("o1") }, {}, { organization: null }, { organization: "o9" }, { organization: org("o2") }] });
    await expect(fetchOrganizations(API, "user 1/&x", "tok")).resolves.toEqual([org("o1"), org("o2")]);
    expect(hosted.requests[0]?.headers).toMatchObject({ authorization: "Bearer tok", "content-type": "application/json" });
  });

  it("yields an empty list when no record holds an organization", async () => {
    hosted.json("GET", path, { data: [{}, { organization: null }] });
    await expect(fetchOrganizations(API, "user 1/&x", "tok")).resolves.toEqual([]);
  });

  it.each([
    ["a refusal", refused(403, '{"message":"no"}', "Forbidden"), "Failed to fetch organizations: Forbidden"],
    ["a refusal without status text", refused(500, ""), "Failed to fetch organizations: "],
    ["an answer without a data list", { status: 200, body: '{"items":[]}' }, "Invalid organizations response"],
  ])("fails on %s", async (_case, reply, message) => {
    hosted.on("GET", path, reply);
    await expect(fetchOrganizations(API, "user 1/&x", "tok")).rejects.toThrow(new Error(message));
  });
});

describe("createRelaydockClient", () => {
  it("posts the organization with the bearer token and yields the whole client", async () => {
    hosted.json("POST", "/system-relaydocks", { id: "key-1", organization: "o1", created: "now" });
    await expect(createRelaydockClient(API, "o1", "tok")).resolves.toEqual({ id: "key-1", organization: "o1", created: "now" });
    const [request] = hosted.requests;
    expect(request?.headers).toMatchObject({ authorization: "Bearer tok", "content-type": "application/json" });
    expect(JSON.parse(request?.body ?? "")).toEqual({ organization: "o1" });
  });

  it.each([
    ["a JSON message", refused(409, '{"message":"Quota reached"}'), "Quota reached"],
    ["no JSON", refused(500, "oops", "Internal Server Error"), "Internal Server Error"],
    ["no JSON and no status text", refused(500, "oops"), "Failed to create relaydock client"],
    ["no id", { status: 200, body: '{"organization":"o1"}' }, "Invalid relaydock client response"],
    ["no organization", { status: 200, body: '{"id":"k"}' }, "Invalid relaydock client response"],
  ])("fails on %s", async (_case, reply, message) => {
    hosted.on("POST", "/system-relaydocks", reply);
    await expect(createRelaydockClient(API, "o1", "tok")).rejects.toThrow(new Error(message));
  });
});

describe("every call", () => {
  const calls = [
    ["signIn", (api: string) => signIn(api, "a@b.co", "pw")],
    ["fetchOrganizations", (api: string) => fetchOrganizations(api, "u1", "tok")],
    ["createRelaydockClient", (api: string) => createRelaydockClient(api, "o1", "tok")],
  ] as const;

  it.each(calls)("%s ends with an error when the server does not answer within 30 s", async (_name, call) => {
    vi.useFakeTimers();
    hosted.on("POST", "/auth/sign-in/email", "hang");
    hosted.on("GET", "/organization-members?uid=u1&$expand=organization", "hang");
    hosted.on("POST", "/system-relaydocks", "hang");
    const outcome = call(API).then(
      () => "answered",
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(29_999);
    expect(hosted.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe(HOSTED_TIMEOUT_MESSAGE);
  });

  it.each(calls)("%s refuses a plain-http address of another host without a request", async (_name, call) => {
    await expect(call("http://api.corvane.app")).rejects.toThrow(new Error(INSECURE_ADDRESS));
    expect(hosted.requests).toHaveLength(0);
  });

  it.each(calls)("%s uses a plain-http loopback address", async (_name, call) => {
    await call("http://127.0.0.1:8123").catch(() => {});
    expect(hosted.requests[0]?.url).toMatch(/^http:\/\/127\.0\.0\.1:8123\//);
  });
});
