// What the front end's browser tests share: free loopback ports, waiting for a condition, a small
// HTTP server of the test's own (the built pages plus routes the test adds), the daemon over a home
// of the test's own, and headless chromium with pages that may reach nothing but 127.0.0.1.
'use strict';
const { chromium } = require('playwright-core');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
// axe-core's playwright runner, pinned with the front end's own packages.
const { AxeBuilder } = require(path.join(__dirname, '../web/node_modules/@axe-core/playwright'));

const CONTENT_TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.ico': 'image/x-icon', '.txt': 'text/plain',
};

// Ports this process has handed out: a port is free once its probe closes, so two picks could
// otherwise give the same one before either is bound (a service's port and the daemon's API port).
const portsGiven = new Set();

// A port for a server that a test starts later. It comes from 30000-32767, below the kernel's
// ephemeral range, so that no outgoing connection is given it meanwhile (the C++ tests take
// theirs from 20000-29999); one that something holds on any address, or that this process has
// handed out before, is skipped.
async function freePort() {
  for (let tried = 0; tried < 200; ++tried) {
    const port = 30000 + Math.floor(Math.random() * 2768);
    if (portsGiven.has(port)) continue;
    const bound = await new Promise((resolve) => {
      const probe = net.createServer();
      probe.once('error', () => resolve(false));
      probe.listen(port, '0.0.0.0', () => probe.close(() => resolve(true)));
    });
    if (bound) {
      portsGiven.add(port);
      return port;
    }
  }
  throw new Error('no free port in 30000-32767');
}

async function eventually(what, check, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Serves `routes` (path to { type, body() }) and the built pages of `webDist`; a path that names
// neither gets the page shell, with `headExtra(origin)` put into its head.
function startSiteServer(webDist, routes, headExtra = () => '') {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const send = (status, type, body) => {
      response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(body);
    };
    const route = routes[url.pathname];
    if (route) return send(200, route.type, route.body());
    const file = path.join(webDist, path.normalize(url.pathname));
    if (file.startsWith(webDist + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      return send(200, CONTENT_TYPES[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file));
    }
    const shell = fs.readFileSync(path.join(webDist, 'index.html'), 'utf8').replace('<head>', `<head>\n    ${headExtra(server.origin)}`);
    return send(200, 'text/html', shell);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      server.origin = `http://127.0.0.1:${server.address().port}`;
      resolve(server);
    });
  });
}

function stopSiteServer(server) {
  server.closeAllConnections();
  server.close();
}

// The daemon over the test's home, on `port`, with quick loops; its standard error goes to `log`.
class Daemon {
  constructor(daemonPath, home, port, origin, log) {
    Object.assign(this, { daemonPath, home, port, origin, log, child: null });
    this.url = `http://127.0.0.1:${port}`;
  }

  async start() {
    const env = { ...process.env, HOME: path.join(this.home, 'home'), XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'), XDG_CONFIG_HOME: path.join(this.home, 'config') };
    for (const dir of ['home', 'data', 'cache', 'config']) fs.mkdirSync(path.join(this.home, dir), { recursive: true });
    const err = fs.openSync(this.log, 'a');
    this.child = spawn(this.daemonPath, ['run', '--api-enabled', '--api-port', String(this.port), '--reconcile-interval', '500ms',
      '--ip-check-interval', '0s', '--manifest-refresh-interval', '0s', '--allowed-origins', this.origin],
    { env, stdio: ['ignore', 'ignore', err] });
    fs.closeSync(err);
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    let ended = false;
    this.exited.then(() => { ended = true; });
    await eventually('the daemon to answer', async () => {
      if (ended) throw new Error(`the daemon ended at its start:\n${fs.readFileSync(this.log, 'utf8')}`);
      return (await this.get('/livez').catch(() => null))?.status === 200;
    });
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 30000);
    await this.exited;
    clearTimeout(timer);
  }

  get(route) {
    return fetch(this.url + route);
  }

  post(route, body) {
    return fetch(this.url + route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  }

  logText() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, 'utf8') : '';
  }
}

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--no-first-run', '--disable-component-update'],
  });
}

// Opens pages that may reach only 127.0.0.1 and records what they tried beyond it, their failures
// and their console lines.
class PageWatch {
  constructor(screenDir) {
    Object.assign(this, { screenDir, offMachine: [], pageErrors: [], consoleLines: [] });
    fs.mkdirSync(screenDir, { recursive: true });
  }

  async open(context) {
    const page = await context.newPage();
    await page.route('**/*', (route) => {
      const url = route.request().url();
      if (new URL(url).hostname === '127.0.0.1') return route.continue();
      this.offMachine.push(url);
      return route.abort();
    });
    page.on('pageerror', (e) => this.pageErrors.push(String(e)));
    page.on('console', (m) => this.consoleLines.push(m.text()));
    return page;
  }

  // Waits until the page shows exactly `text`; the failure names what it shows instead.
  shows(page, text, timeout = 30000) {
    return page.getByText(text, { exact: true }).first().waitFor({ timeout })
      .catch(async () => { throw new Error(`the page never showed "${text}"; it shows:\n${await page.evaluate(() => document.body.innerText)}`); });
  }

  screenshot(page, name) {
    return page.screenshot({ path: path.join(this.screenDir, name) });
  }

  // Runs axe-core over the page as it is now and fails on any critical or serious finding, but the
  // contrast of the theme's colours (kept as they are). Other findings are written to the log.
  async accessible(page, what) {
    const { violations } = await new AxeBuilder({ page }).analyze();
    const lines = (found) => found.map((v) => `  ${v.id} (${v.impact}): ${v.help}; ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | ')}`);
    const failing = violations.filter((v) => (v.impact === 'critical' || v.impact === 'serious') && v.id !== 'color-contrast');
    const others = violations.filter((v) => !failing.includes(v));
    if (others.length > 0) console.log(`axe, ${what}, not failing:\n${lines(others).join('\n')}`);
    if (failing.length > 0) throw new Error(`axe finds on ${what}:\n${lines(failing).join('\n')}`);
  }

  // Fails when a page failed or reached beyond the machine.
  check() {
    if (this.pageErrors.length > 0) throw new Error(`the page failed:\n${this.pageErrors.join('\n')}`);
    if (this.offMachine.length > 0) throw new Error(`the page asked for what lies off the machine:\n${this.offMachine.join('\n')}`);
  }
}

// Runs a browser test's `body` against the daemon. On success it checks the pages (PageWatch.check)
// and names the screenshot directory; on failure it writes the daemon's log before passing the
// failure on. In every case it then closes the browser, stops the daemon, calls each of `alsoStop`,
// stops the site server and removes the test's home.
async function runAgainstDaemon({ browser, daemon, site, watch, home, alsoStop = [] }, body) {
  try {
    await body();
    watch.check();
    console.log(`screens saved in ${watch.screenDir}`);
  } catch (error) {
    console.error(`--- daemon log ---\n${daemon.logText()}--- end ---`);
    throw error;
  } finally {
    await browser.close();
    await daemon.stop();
    for (const stop of alsoStop) stop();
    stopSiteServer(site);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

module.exports = { freePort, eventually, startSiteServer, stopSiteServer, Daemon, launchBrowser, PageWatch, runAgainstDaemon };
