// A real daemon for the contract checks: its own home and XDG directories, its API on a free port
// of 127.0.0.1, and a small archive server whose one archive holds a service that answers HTTP and
// writes a line to each of its output files.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function eventually(what, check, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // not yet
    }
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// One request over its own connection; resolves with {status, type, text, json} (json undefined
// when the body is not JSON). `headers` may replace Host or add Origin; the target is sent as it
// is. `declaredLength` announces a longer body than the one sent: a server that refuses a body by
// its announced length answers before reading it, with nothing left unread to reset the answer.
function request(port, method, target, { body, type, headers = {}, declaredLength } = {}) {
  return new Promise((resolve, reject) => {
    const sent = { Host: `127.0.0.1:${port}`, Connection: 'close', ...headers };
    if (type) sent['Content-Type'] = type;
    if (body !== undefined || declaredLength !== undefined) sent['Content-Length'] = declaredLength ?? Buffer.byteLength(body);
    let head = `${method} ${target} HTTP/1.1\r\n`;
    for (const [k, v] of Object.entries(sent)) head += `${k}: ${v}\r\n`;
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => socket.destroy(new Error(`${method} ${target} timed out`)), 30000);
    socket.on('connect', () => {
      socket.write(head + '\r\n');
      if (body !== undefined) socket.write(body);
    });
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', (e) => {
      if (e.code !== 'EPIPE' && e.code !== 'ECONNRESET') {
        clearTimeout(timer);
        reject(e);
      }
    });
    socket.on('close', () => {
      clearTimeout(timer);
      const raw = Buffer.concat(chunks);
      const split = raw.indexOf('\r\n\r\n');
      if (split < 0) {
        reject(new Error(`${method} ${target}: no answer`));
        return;
      }
      const lines = raw.subarray(0, split).toString('latin1').split('\r\n');
      const status = Number(lines[0].split(' ')[1]);
      const fields = {};
      for (const line of lines.slice(1)) {
        const at = line.indexOf(':');
        fields[line.slice(0, at).trim().toLowerCase()] = line.slice(at + 1).trim();
      }
      let payload = raw.subarray(split + 4);
      if (/chunked/i.test(fields['transfer-encoding'] || '')) {
        const parts = [];
        for (let at = 0; ;) {
          const eol = payload.indexOf('\r\n', at);
          const size = parseInt(payload.subarray(at, eol).toString(), 16);
          if (!size) break;
          parts.push(payload.subarray(eol + 2, eol + 2 + size));
          at = eol + 2 + size + 2;
        }
        payload = Buffer.concat(parts);
      } else if (fields['content-length'] !== undefined) {
        payload = payload.subarray(0, Number(fields['content-length']));
      }
      const text = payload.toString('utf8');
      let json;
      try {
        json = text === '' ? undefined : JSON.parse(text);
      } catch {
        json = undefined;
      }
      resolve({ status, type: fields['content-type'] || '', text, json });
    });
  });
}

// Builds web.tar.gz (the hello service behind a script that writes one line to stderr) and
// serves the directory on a free port.
async function startArchiveServer(root, helloService) {
  const tree = path.join(root, 'tree');
  fs.mkdirSync(tree, { recursive: true });
  fs.copyFileSync(helloService, path.join(tree, 'hello-service'));
  fs.chmodSync(path.join(tree, 'hello-service'), 0o755);
  fs.writeFileSync(
    path.join(tree, 'web.sh'),
    '#!/bin/sh\necho "web starting"\necho "web: a line on stderr" >&2\nexec "$(dirname "$0")/hello-service" "$@"\n',
    { mode: 0o755 },
  );
  const served = path.join(root, 'served');
  fs.mkdirSync(served, { recursive: true });
  execFileSync('tar', ['-czf', path.join(served, 'web.tar.gz'), '-C', tree, '.']);
  const port = await freePort();
  const server = http.createServer((req, res) => {
    const file = path.join(served, path.basename(decodeURIComponent(req.url.split('?')[0])));
    if (!fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${port}`, dir: served, close: () => new Promise((r) => server.close(r)) };
}

// Starts the daemon with its API on a free port and waits for its liveness probe.
async function startDaemon(executable, root) {
  const dirs = {};
  for (const name of ['home', 'data', 'cache', 'config']) {
    dirs[name] = path.join(root, name);
    fs.mkdirSync(dirs[name], { recursive: true });
  }
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
  };
  const args = ['run', '--api-enabled', '--api-port', String(port), '--reconcile-interval', '1s',
    '--ip-check-interval', '0s', '--manifest-refresh-interval', '0s'];
  const log = fs.openSync(path.join(root, 'daemon.log'), 'a');
  const child = spawn(executable, args, { env, stdio: ['ignore', log, log] });
  let exited = null;
  child.on('exit', (code, signal) => {
    exited = { code, signal };
  });
  const daemon = {
    port,
    dirs,
    root,
    get exited() {
      return exited;
    },
    request: (method, target, options) => request(port, method, target, options),
    async stop() {
      if (exited) return;
      const ended = new Promise((r) => child.on('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
      await ended;
      clearTimeout(timer);
    },
    log: () => fs.readFileSync(path.join(root, 'daemon.log'), 'utf8'),
    // Waits for a reconcile pass that began after this call to end with `service` running, so
    // that a change made before it has been carried out.
    async settled(service) {
      const since = Date.now();
      await eventually(`a pass after ${new Date(since).toISOString()} with ${service} running`, async () => {
        const status = (await daemon.request('GET', '/api/orchestrator/status')).json;
        const last = Date.parse(status?.reconciler?.last_reconciliation_at ?? '');
        if (!(last > since)) return false;
        return (await daemon.request('GET', `/api/services/${service}`)).json?.status?.state === 'Running';
      }, 90);
    },
  };
  await eventually('the daemon to answer /livez', async () => {
    if (exited) throw new Error(`the daemon ended early (${JSON.stringify(exited)}):\n${daemon.log()}`);
    return (await daemon.request('GET', '/livez')).status === 200;
  }).catch((e) => {
    if (exited) throw new Error(`the daemon ended early (${JSON.stringify(exited)}):\n${daemon.log()}`);
    throw e;
  });
  return daemon;
}

// A manifest of the one service "web" from the archive server at `archives`, on `port` when given;
// `expected_status` goes to its health check, `variants` (when given) beside its fields.
function webManifest(version, archives, { port, expected_status, variants } = {}) {
  return {
    version,
    services: {
      web: {
        label: 'Web',
        source: `${archives}/web.tar.gz`,
        type: 'binary',
        binary: 'web.sh',
        port,
        args: ['--port', '{{ServicePort}}'],
        health_check: { method: 'http', endpoint: '/', interval: '1s', expected_status },
        restart: { mode: 'always', delay: '1s' },
        variants,
      },
    },
  };
}

// Runs `body({root, archives, daemon, webPort, fail})` against a fresh daemon and archive server,
// then stops both. Prints the failures `fail` collected and exits 1 when there are any (keeping
// the directories to look at), else prints the runner's closing line.
async function runCase(prefix, daemonExe, helloService, body) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const failures = [];
  const archives = await startArchiveServer(root, helloService);
  const webPort = await freePort();
  let daemon;
  try {
    daemon = await startDaemon(daemonExe, root);
    await body({ root, archives, daemon, webPort, fail: (text) => failures.push(text) });
  } catch (e) {
    failures.push(`stopped early: ${e.stack || e}`);
  } finally {
    if (daemon) await daemon.stop();
    await archives.close();
  }
  if (failures.length) {
    console.error(`${failures.length} failures (files kept in ${root}):\n- ${failures.join('\n- ')}`);
    process.exit(1);
  }
  fs.rmSync(root, { recursive: true, force: true });
  console.log('1 passed, 0 failed');
}

module.exports = { eventually, request, runCase, webManifest };
