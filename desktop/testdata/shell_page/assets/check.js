// The window layer's own check page: exercises the command bridge from inside the web view and
// reports each outcome through the bridge itself (a bare command name, answered "not found", whose
// arguments the shell's trace shows).
const shell = window.__CORVANE__;
// Each report is also written on the page, for the screenshots.
const note = (text) => {
  const item = document.createElement("li");
  item.textContent = text;
  document.getElementById("notes").appendChild(item);
};
const report = (what, detail) => {
  if (what !== "event") note(what + ": " + JSON.stringify(detail));
  return shell.invoke("report", { what, detail }).catch(() => {});
};
const outcome = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: typeof error === "string" ? error : String(error && error.message) }),
  );

// The start-up's and the installer's events, each reported as it comes.
for (const name of ["service:mode", "service:starting", "service:health_check", "service:ready", "service:error",
                    "service:checking", "service:installing"]) {
  shell.listen(name, (event) => report("service-event", event));
}
// Asked by a test ("check:poll"): the page reads the API's status every 200 ms at the address the
// shell gave, as the front end does; it lets go of the address when the shell withdraws it
// ("api:address-changed" with null), asks again, and takes the next one it is told. An answer to
// an ask made before the latest change is dropped.
let apiBase = null;
let changes = 0;
const askApiBase = () => {
  const asked = changes;
  shell.invoke("get_api_base_url").then((url) => {
    if (asked === changes) apiBase = url;
  }, () => {});
};
shell.listen("api:address-changed", ({ payload }) => {
  changes += 1;
  apiBase = payload;
  report("address-changed", { address: payload });
  if (payload === null) askApiBase();
});
let polling = false;
shell.listen("check:poll", () => {
  if (polling) return;
  polling = true;
  askApiBase();
  setInterval(() => {
    if (apiBase) fetch(apiBase + "/api/orchestrator/status").catch(() => {});
  }, 200);
});
// A test's command (see tests/shell_fixture_main.cc), called as the page would call it.
shell.listen("check:invoke", async ({ payload }) => {
  report("invoked", { command: payload.command, outcome: await outcome(shell.invoke(payload.command)) });
});

async function check() {
  await report("marker", {
    inShell: window.__CORVANE_SHELL__ === true,
    scriptsBefore: typeof shell,
    secure: window.isSecureContext,
    clipboard: typeof navigator.clipboard,
  });

  await report("allowed", await outcome(shell.invoke("plugin:opener|open_url", { url: "http://127.0.0.1:9/allowed" })));
  await report("refused", await outcome(shell.invoke("plugin:window|set_title", { title: "changed" })));
  // The application's own commands: where the control API is, and a name that is none of them.
  await report("api_url", await outcome(shell.invoke("get_api_base_url")));
  await report("unknown", await outcome(shell.invoke("get_api_base_urls")));

  // A message that does not come from the bridge script carries no token.
  const forged = JSON.stringify({ command: "plugin:opener|open_url", args: { url: "http://127.0.0.1:9/forged" } });
  await report("forged", await outcome(window.webkit.messageHandlers.corvane.postMessage(forged)));

  // A message nested 50,000 deep: refused, and the shell's trace of it ends nothing.
  const deep = "[".repeat(50000) + "]".repeat(50000);
  await report("deep", await outcome(window.webkit.messageHandlers.corvane.postMessage('{"command":"x","args":' + deep + "}")));

  // A frame of another origin may not reach the bridge.
  const frame = document.createElement("iframe");
  frame.src =
    "data:text/html," +
    encodeURIComponent(
      "<script>window.webkit.messageHandlers.corvane.postMessage(JSON.stringify(" +
        '{command:"plugin:opener|open_url",args:{url:"http://127.0.0.1:9/frame"}}))</script>',
    );
  document.body.appendChild(frame);

  const unlisten = shell.listen("check:event", (event) => {
    unlisten();
    report("event", event);
  });

  // A file offered for saving under a hostile name, and a clipboard write, each started from an
  // event of the shell (which the page handles as a user's action).
  const unlistenSave = shell.listen("check:event", () => {
    unlistenSave();
    const address = URL.createObjectURL(new Blob(["saved by the page\n"], { type: "text/plain" }));
    const link = document.createElement("a");
    link.href = address;
    link.download = "../../.evil.log";
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 0);
    const write = new Promise((resolve) => resolve(navigator.clipboard.writeText("copied by the page")));
    outcome(write).then((result) => report("clipboard", result));
  });
  await report("listening", {});
  document.getElementById("state").textContent = "Checked";
}

check();
