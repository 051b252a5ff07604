// The dashboard of the built front end in headless chromium (playwright-core driving the system's
// chromium) over a small fake control API with 200 services, everything on 127.0.0.1.
//
// Measures, in the page, from the moment the answer's text has been read to the end of the
// drawing that follows (the DOM changed, style and layout done):
//   - the first drawing of the 200 cards after the initial data arrives (goal: at most 100 ms),
//     over several fresh loads;
//   - one poll's update in which one service changed state (goal: at most 16 ms), over several polls.
// Saves a screenshot of the dashboard.
//
// Usage: NODE_PATH=<dir holding playwright-core> node bench/web_dashboard.cjs [web dir] [output dir]
// The web dir (default desktop/web of this tree) must hold the dashboard and its node_modules.
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium); LOADS the number of fresh loads
// measured (default 5), POLLS the number of polls (default 5).
'use strict';
const { chromium } = require('playwright-core');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const SERVICES = 200;
// A count from the environment: a whole number from 1 to 1000, else the default.
function countFrom(name, fallback) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const count = Number(text);
  if (!Number.isInteger(count) || count < 1 || count > 1000) throw new Error(`${name} must be a whole number from 1 to 1000, not "${text}"`);
  return count;
}
const LOADS = countFrom('LOADS', 5);
const POLLS = countFrom('POLLS', 5);
const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.json': 'application/json', '.txt': 'text/plain', '.ico': 'image/x-icon' };

function buildFrontEnd(webDir, outDir) {
  execFileSync(process.execPath,
    [path.join(webDir, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'],
    { cwd: webDir, stdio: 'inherit' });
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function siteServer(dir) {
  return listen(http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)).replace(/^\/+/, '');
    let file = path.join(dir, name);
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(response);
  }));
}

const now = new Date().toISOString();

function service(i) {
  return {
    name: `service-${i}`, label: `Service ${i}`, description: `The service number ${i}`,
    type: i % 4 === 0 ? 'static' : 'binary', port: 9000 + i,
    env: { MODE: 'production', LEVEL: String(i % 5) },
    restart: { mode: 'always', attempts: 5, delay: '1s', max_delay: '30s' },
  };
}

function instance(i, state) {
  return {
    ...service(i),
    status: {
      state, pid: state === 'Running' ? 10000 + i : null, port: 9000 + i, started_at: now, stopped_at: null,
      error_message: null,
      health: { status: 'healthy', consecutive_failures: 0, last_check: now, next_check: now },
      restart: { count: 0, last_restart: null, next_eligible: null, consecutive_failures: 0 },
      stdout_path: `/var/log/service-${i}.out`, stderr_path: `/var/log/service-${i}.err`,
    },
  };
}

// The fake API: one manifest, 200 running services; `changed` turns the state of one of them.
function fakeApi() {
  const api = { changed: 0, servicesAnswers: 0 };
  const services = {};
  for (let i = 0; i < SERVICES; i++) services[`service-${i}`] = service(i);
  const manifest = { version: '2026.1', source: 'http://127.0.0.1/manifest.json', applied_at: now, services };
  const status = () => ({
    status: 'running', version: '1.1.0', started_at: now, host: { platform: 'linux', arch: 'x86_64', lan_ip: '127.0.0.1' },
    reconciler: { status: 'running', manifest_version: '2026.1', last_reconciliation_at: now, next_reconciliation_at: now,
      services_total: SERVICES, services_running: SERVICES, services_stopped: 0, services_failed: 0, services_starting: 0,
      services_downloading: 0, services_initializing: 0, services_not_supported: 0 },
    manifest_refresh_enabled: false, last_manifest_refresh_at: null, next_manifest_refresh_at: null,
  });
  const list = () => {
    const data = [];
    for (let i = 0; i < SERVICES; i++) data.push(instance(i, i === 7 && api.changed % 2 === 1 ? 'Stopped' : 'Running'));
    return { data, total: SERVICES };
  };
  api.server = http.createServer((request, response) => {
    const send = (code, body) => {
      response.writeHead(code, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'GET, POST, DELETE' });
      response.end(body === undefined ? '' : JSON.stringify(body));
    };
    const route = new URL(request.url, 'http://127.0.0.1').pathname;
    if (request.method === 'OPTIONS') return send(204);
    if (route === '/api/orchestrator/status') return send(200, status());
    if (route === '/api/services') {
      api.servicesAnswers++;
      return send(200, list());
    }
    if (route === '/api/manifest') return send(200, manifest);
    if (route === '/api/services/overrides') return send(200, {});
    return send(404, { error: 'Not found' });
  });
  return api;
}

// Notes in the page when an API answer's text has been read and when the DOM changed after it.
function instrument() {
  window.__answers = [];
  window.__drawings = [];
  const text = Response.prototype.text;
  Response.prototype.text = async function () {
    const body = await text.call(this);
    window.__answers.push({ url: new URL(this.url).pathname, at: performance.now() });
    return body;
  };
  new MutationObserver(() => {
    void document.body.offsetHeight;
    window.__drawings.push({ at: performance.now(), cards: document.querySelectorAll('[data-service]').length,
      stopped: document.querySelector('[data-service="service-7"]')?.textContent.toLowerCase().includes('stopped') ?? false });
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const webDir = path.resolve(process.argv[2] || path.join(__dirname, '..', 'desktop', 'web'));
  const outDir = path.resolve(process.argv[3] || fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-dashboard-bench-')));
  fs.mkdirSync(outDir, { recursive: true });
  const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-dashboard-page-'));
  buildFrontEnd(webDir, dist);
  const site = await siteServer(dist);
  const api = fakeApi();
  await listen(api.server);
  const address = `http://127.0.0.1:${site.address().port}/?api=http://127.0.0.1:${api.server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.addInitScript(instrument);
    const firsts = [];
    for (let load = 0; load < LOADS; load++) {
      await page.goto(address);
      await page.waitForFunction((n) => window.__drawings.some((d) => d.cards === n), SERVICES, { timeout: 60000 });
      firsts.push(await page.evaluate((n) => {
        const drawn = window.__drawings.find((d) => d.cards === n);
        const arrived = Math.max(...window.__answers.filter((a) => a.at <= drawn.at).map((a) => a.at));
        return drawn.at - arrived;
      }, SERVICES));
    }
    const polls = [];
    for (let poll = 0; poll < POLLS; poll++) {
      await page.evaluate(() => { window.__drawings = []; window.__answers = []; });
      api.changed++;
      const stopped = api.changed % 2 === 1;
      await page.waitForFunction((want) => window.__drawings.some((d) => d.stopped === want), stopped, { timeout: 60000 })
        .catch(async (error) => {
          await page.screenshot({ path: path.join(outDir, 'dashboard-poll-failed.png') });
          console.error('answers of /api/services so far:', api.servicesAnswers,
            await page.evaluate(() => JSON.stringify({ drawings: window.__drawings.slice(-3), answers: window.__answers.slice(-3) })));
          throw error;
        });
      polls.push(await page.evaluate((want) => {
        const drawn = window.__drawings.find((d) => d.stopped === want);
        const answer = window.__answers.filter((a) => a.url === '/api/services' && a.at <= drawn.at).pop();
        return drawn.at - answer.at;
      }, stopped));
    }
    await page.screenshot({ path: path.join(outDir, 'dashboard.png') });
    const line = (what, values, goal) =>
      console.log(`${what.padEnd(52)} median ${median(values).toFixed(1).padStart(7)} ms  max ${Math.max(...values).toFixed(1).padStart(7)} ms  (goal <= ${goal} ms)`);
    line(`dashboard, first drawing of ${SERVICES} services`, firsts, 100);
    line(`dashboard, a poll with one of ${SERVICES} services changed`, polls, 16);
    console.log(`screenshot in ${outDir}`);
  } finally {
    await browser.close();
    site.close();
    api.server.close();
    fs.rmSync(dist, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
