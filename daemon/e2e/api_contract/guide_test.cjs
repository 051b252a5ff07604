// The user's guide against a real daemon: every command of the sh blocks of docs/api.md and
// docs/manifest.md runs in order as a user would type it (the daemon's address moved to this
// case's port, $PWD a folder holding the manifests the lines name), and each curl answer's status
// must be one the route table of docs/api.md gives for its route, and an error it answers with
// must be quoted in the page. The request bodies that the
// route table and the manifest page's table of roads show are sent too, and must be taken.
// Usage: node guide_test.cjs <corvane-daemon> <hello-service> <docs folder> <examples folder>
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { eventually, runCase, webManifest } = require('./daemon.cjs');

// The commands of the ```sh blocks of `markdown`, continuation lines joined.
function shellCommands(markdown) {
  const out = [];
  for (const block of markdown.matchAll(/```sh\n([\s\S]*?)```/g)) {
    let pending = '';
    for (const line of block[1].split('\n')) {
      if (line.trimEnd().endsWith('\\')) {
        pending += line.trimEnd().slice(0, -1) + ' ';
        continue;
      }
      const command = (pending + line).trim();
      pending = '';
      if (command !== '' && !command.startsWith('#')) out.push(command);
    }
  }
  return out;
}

// The rows of the route table: "METHOD /path" -> {statuses, does}.
function routeTable(apiMarkdown) {
  const routes = new Map();
  for (const line of apiMarkdown.split('\n')) {
    const m = line.match(/^\| `(GET|POST|DELETE) ([^`]+)` \| (.*) \| (.*) \|$/);
    if (!m) continue;
    const statuses = new Set([...m[4].matchAll(/\b([1-5]\d\d)\b/g)].map((s) => Number(s[1])));
    routes.set(`${m[1]} ${m[2]}`, { statuses, does: m[3], answers: m[4] });
  }
  return routes;
}

// The route-table key of a request: "{name}" for the segment after /api/services/.
function routeKey(method, url) {
  let p = new URL(url).pathname;
  if (p !== '/api/services/overrides') p = p.replace(/^\/api\/services\/[^/]+/, '/api/services/{name}');
  return `${method} ${p}`;
}

// Every JSON request body a table shows beside a route: (route key, body text).
function documentedBodies(apiMarkdown, manifestMarkdown) {
  const out = [];
  for (const [route, row] of routeTable(apiMarkdown)) {
    for (const span of row.does.matchAll(/`(\{[^`]*\})`/g)) out.push({ route, body: span[1], where: 'api.md route table' });
  }
  for (const line of manifestMarkdown.split('\n')) {
    const m = line.match(/^\| [^|]+ \| `POST ([^`]+)` with `(\{[^`]*\})`/);
    if (m) out.push({ route: `POST ${m[1]}`, body: m[2], where: 'manifest.md roads' });
  }
  return out;
}

async function main() {
  const [daemonExe, helloService, docsDir, examplesDir] = process.argv.slice(2);
  const apiMarkdown = fs.readFileSync(path.join(docsDir, 'api.md'), 'utf8');
  const manifestMarkdown = fs.readFileSync(path.join(docsDir, 'manifest.md'), 'utf8');
  const routes = routeTable(apiMarkdown);
  if (routes.size < 20) throw new Error(`read only ${routes.size} rows of the route table`);
  await runCase('corvane-guide-', daemonExe, helloService, async ({ root, archives, daemon, webPort, fail }) => {
    const api = `http://127.0.0.1:${daemon.port}`;
    // $PWD of the guide's lines: its manifest.yaml (JSON is YAML) and the complete example.
    const work = path.join(root, 'work');
    fs.mkdirSync(path.join(work, 'examples', 'guide'), { recursive: true });
    fs.writeFileSync(path.join(work, 'manifest.yaml'), JSON.stringify(webManifest('guide-1', archives.url, { port: webPort })));
    fs.copyFileSync(path.join(examplesDir, 'guide', 'manifest.yaml'), path.join(work, 'examples', 'guide', 'manifest.yaml'));
    fs.writeFileSync(path.join(archives.dir, 'manifest.json'), JSON.stringify(webManifest('guide-url', archives.url, { port: webPort })));

    const env = { ...process.env, HOME: daemon.dirs.home, XDG_DATA_HOME: daemon.dirs.data, XDG_CACHE_HOME: daemon.dirs.cache, API: api };
    // Each curl reports the status of its answer on standard error, leaving its output as it is.
    const prelude = `set -eo pipefail\ncurl() { command curl -w '%{stderr}corvane-status %{http_code} %{url_effective}\\n' "$@"; }\n`;
    const webRuns = () => eventually('web to run', async () => (await daemon.request('GET', '/api/services/web')).json?.status?.state === 'Running', 90);

    // The history the guide's lines go back in holds an earlier version.
    const earlier = await daemon.request('POST', '/api/manifest', { body: JSON.stringify(webManifest('guide-0', archives.url, { port: webPort })), type: 'application/json' });
    if (earlier.status !== 201) throw new Error(`the earlier manifest answered ${earlier.status} ${earlier.text}`);

    let commands = 0;
    for (const [file, markdown] of [['api.md', apiMarkdown], ['manifest.md', manifestMarkdown]]) {
      for (const written of shellCommands(markdown)) {
        if (/^API=/.test(written)) continue; // the prelude's $API stands for it
        // A user waits for the service before working on it (a start follows a stop at once), and
        // lets it settle before stopping the orchestrator: a stop while a pass still restarts it
        // may leave it running, and the reset after the stop would refuse.
        if (/\/api\/orchestrator\/stop/.test(written)) await daemon.settled('web');
        else if (/\/api\/services\/web\//.test(written) && !/\/start\b/.test(written)) await webRuns();
        const command = written.replaceAll('127.0.0.1:7333', `127.0.0.1:${daemon.port}`);
        const run = spawnSync('bash', ['-c', prelude + command], { cwd: work, env, encoding: 'utf8', timeout: 60000 });
        commands += 1;
        const where = `${file}: ${written}\n  stdout: ${run.stdout.slice(0, 400)}\n  stderr: ${run.stderr.slice(0, 400)}`;
        if (run.status !== 0) {
          fail(`${where}\n  exited with ${run.status}`);
          continue;
        }
        const statuses = [...run.stderr.matchAll(/^corvane-status (\d+) (\S+)$/gm)];
        console.log(`${file}: ${statuses.map((m) => m[1]).join(' ') || '-'} ${written.slice(0, 110)}`);
        if (/^curl|\| *curl/.test(written) && statuses.length === 0) fail(`${where}\n  no answer`);
        // An error a line meets is one the guide tells of, word for word.
        let answered;
        try {
          answered = JSON.parse(run.stdout);
        } catch {
          answered = undefined;
        }
        if (typeof answered?.error === 'string' && !markdown.includes(answered.error)) {
          fail(`${where}\n  the error ${JSON.stringify(answered.error)} is not in ${file}`);
        }
        for (const m of statuses) {
          const method = /-X (POST|DELETE)/.exec(written)?.[1] || (/ -d /.test(written) ? 'POST' : 'GET');
          const key = routeKey(method, m[2]);
          const row = routes.get(key);
          if (!row) fail(`${where}\n  ${key} is not in the route table`);
          else if (!row.statuses.has(Number(m[1]))) fail(`${where}\n  answered ${m[1]}; the route table gives ${row.answers}`);
        }
      }
    }
    if (commands < 10) fail(`ran only ${commands} commands of the guide`);

    // The bodies the tables show, their placeholders filled in as a user would.
    const someManifest = JSON.stringify(webManifest('guide-body', archives.url, { port: webPort }));
    for (const { route, body, where } of documentedBodies(apiMarkdown, manifestMarkdown)) {
      const filled = body
        .replace(/"\/absolute\/path[^"]*"/, JSON.stringify(path.join(work, 'manifest.yaml')))
        .replace('"https://..."', JSON.stringify(`${archives.url}/manifest.json`))
        .replace('{...}', someManifest);
      if (/\.\.\./.test(filled)) {
        fail(`${where}: ${route} with ${body}: a placeholder this check does not know`);
        continue;
      }
      const [method, target] = route.split(' ');
      const answer = await daemon.request(method, target, { body: filled, type: 'application/json' });
      if (answer.status < 200 || answer.status > 299) fail(`${where}: ${route} with ${body} answered ${answer.status} ${answer.text}`);
    }
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
