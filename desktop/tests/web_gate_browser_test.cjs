// The built front end in headless chromium (playwright-core driving the system's chromium) against
// a real daemon, everything on 127.0.0.1: a small static server of the test serves the built pages,
// the default manifest and the archive of its one service; the daemon runs over a home of the
// test's own and lets the page's origin call it.
//
// The road: inside a stand-in for the window shell the page waits while the daemon is down; when
// the daemon comes up the first run sets the default manifest and starts the orchestrator; when the
// daemon goes away the page shows "Service Unavailable" after its retries and comes back by itself
// once the daemon is up again; a second visit, in an ordinary browser pointed at the daemon with
// ?api=, finds the manifest and sets nothing. A screenshot of each screen goes to the screenshot
// directory.
//
// Usage: node web_gate_browser_test.cjs <daemon executable> <built front end> <default manifest>
//                                       <service page> <screenshot directory>
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium).
'use strict';
const { chromium } = require('playwright-core');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const [daemonPath, webDist, manifestPath, servicePage, screenDir] = process.argv.slice(2);
const MANIFEST_PATH = '/corvane/manifests/corvane.json';
const ARCHIVE_PATH = '/archives/welcome.tar.gz';
const CONTENT_TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.ico': 'image/x-icon', '.txt': 'text/plain',
};

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function eventually(what, check, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// The test's own server: the built pages (a path that names no file gets the page shell, which
// is told the default manifest's address here), the default manifest and the service's archive.
function startSiteServer(manifest, archive) {
  const counts = { manifest: 0 };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const send = (status, type, body) => {
      response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(body);
    };
    if (url.pathname === MANIFEST_PATH) {
      counts.manifest += 1;
      return send(200, 'application/json', manifest());
    }
    if (url.pathname === ARCHIVE_PATH) return send(200, 'application/gzip', archive);
    const file = path.join(webDist, path.normalize(url.pathname));
    if (file.startsWith(webDist + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      return send(200, CONTENT_TYPES[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file));
    }
    const meta = `<meta name="corvane:default-manifest-url" content="${server.origin}${MANIFEST_PATH}" />`;
    const shell = fs.readFileSync(path.join(webDist, 'index.html'), 'utf8').replace('<head>', `<head>\n    ${meta}`);
    return send(200, 'text/html', shell);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      server.origin = `http://127.0.0.1:${server.address().port}`;
      resolve({ server, counts });
    });
  });
}

// The daemon over the test's home, on `port`, with quick loops; its standard error goes to `log`.
class Daemon {
  constructor(home, port, origin, log) {
    Object.assign(this, { home, port, origin, log, child: null });
    this.url = `http://127.0.0.1:${port}`;
  }

  async start() {
    const env = { ...process.env, HOME: path.join(this.home, 'home'), XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'), XDG_CONFIG_HOME: path.join(this.home, 'config') };
    const err = fs.openSync(this.log, 'a');
    this.child = spawn(daemonPath, ['run', '--api-enabled', '--api-port', String(this.port), '--reconcile-interval', '500ms',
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
}

async function main() {
  fs.mkdirSync(screenDir, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-gate-'));
  for (const dir of ['home', 'data', 'cache', 'config', 'site']) fs.mkdirSync(path.join(home, dir));
  fs.copyFileSync(servicePage, path.join(home, 'site', 'index.html'));
  execFileSync('tar', ['-czf', path.join(home, 'welcome.tar.gz'), '-C', path.join(home, 'site'), 'index.html']);
  const servicePort = await freePort();
  let site;
  const manifest = () => {
    const document = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    Object.assign(document.services.welcome, { source: site.server.origin + ARCHIVE_PATH, port: servicePort });
    return JSON.stringify(document);
  };
  site = await startSiteServer(manifest, fs.readFileSync(path.join(home, 'welcome.tar.gz')));
  const origin = site.server.origin;
  const daemon = new Daemon(home, await freePort(), origin, path.join(home, 'daemon.log'));
  const browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--no-first-run', '--disable-component-update'],
  });
  const offMachine = [];
  const pageErrors = [];
  const consoleLines = [];
  const openPage = async (context) => {
    const page = await context.newPage();
    await page.route('**/*', (route) => {
      const url = route.request().url();
      if (new URL(url).hostname === '127.0.0.1') return route.continue();
      offMachine.push(url);
      return route.abort();
    });
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => consoleLines.push(m.text()));
    return page;
  };
  const shows = (page, text, timeout = 30000) =>
    page.getByText(text, { exact: true }).first().waitFor({ timeout })
      .catch(async () => { throw new Error(`the page never showed "${text}"; it shows:\n${await page.evaluate(() => document.body.innerText)}`); });
  const screenshot = (page, name) => page.screenshot({ path: path.join(screenDir, name) });
  try {
    // Inside a stand-in for the window shell: it marks the page as its own and names the daemon's
    // address when asked, as the shell does.
    const shell = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    await shell.addInitScript((api) => {
      window.__CORVANE_SHELL__ = true;
      window.__CORVANE__ = {
        invoke: async (command) => {
          if (command === 'get_api_base_url') return api;
          throw new Error(`Command ${command} not found`);
        },
      };
    }, daemon.url);
    const page = await openPage(shell);
    await page.goto(`${origin}/`);
    await shows(page, 'Starting Corvane service...');
    await page.waitForTimeout(3000); // several probes, all refused
    if (!(await page.getByText('Starting Corvane service...', { exact: true }).isVisible())) {
      throw new Error('the waiting screen went away while the daemon was down');
    }
    await screenshot(page, '01-waiting-for-the-daemon.png');

    await daemon.start();
    await shows(page, 'Corvane initialized');
    await shows(page, 'welcome (Running)');
    await screenshot(page, '02-first-run.png');
    if (site.counts.manifest !== 1) throw new Error(`the default manifest was fetched ${site.counts.manifest} times, not once`);
    const applied = await (await daemon.get('/api/manifest')).json();
    if (applied.version !== 'web-gate-1') throw new Error(`the daemon's manifest is ${JSON.stringify(applied.version)}`);

    // The daemon goes away: the page's store retries, then gives up, and keeps polling.
    await daemon.stop();
    await shows(page, 'Attempt 1 of 5');
    await screenshot(page, '03-retrying.png');
    await shows(page, 'Service Unavailable', 120000);
    await screenshot(page, '04-service-unavailable.png');

    await daemon.start();
    await shows(page, 'welcome (Running)', 60000);
    await screenshot(page, '05-reconnected.png');

    // A second visit, in an ordinary browser told the daemon's address.
    const plain = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const second = await openPage(plain);
    await second.goto(`${origin}/?api=${encodeURIComponent(daemon.url)}`);
    await shows(second, 'welcome (Running)');
    await second.waitForTimeout(3000); // a few polls
    await screenshot(second, '06-second-visit.png');
    if (site.counts.manifest !== 1) throw new Error(`the second visit fetched the default manifest again (${site.counts.manifest} fetches)`);
    const autoRuns = consoleLines.filter((line) => line === 'Auto-initializing with default manifest...').length;
    if (autoRuns !== 1) throw new Error(`the first-run setup ran ${autoRuns} times`);
    if (pageErrors.length > 0) throw new Error(`the page failed:\n${pageErrors.join('\n')}`);
    if (offMachine.length > 0) throw new Error(`the page asked for what lies off the machine:\n${offMachine.join('\n')}`);
    console.log(`screens saved in ${screenDir}`);
  } catch (error) {
    console.error(`--- daemon log ---\n${fs.existsSync(daemon.log) ? fs.readFileSync(daemon.log, 'utf8') : ''}--- end ---`);
    throw error;
  } finally {
    await browser.close();
    await daemon.stop();
    site.server.closeAllConnections();
    site.server.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
