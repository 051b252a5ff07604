// The dashboard of the built front end in headless chromium over a small fake control API with 200
// services, everything on 127.0.0.1 (see web_page.cjs for the page's notes).
//
// Measures, in the page:
//   - the first drawing of the 200 cards after the initial data arrives (goal: at most 100 ms), and
//     the drawing in which every card is whole after the service list answers (goal: at most
//     250 ms), over several fresh loads (web_page.cjs says how cards out of view are counted);
//   - one poll's update, from the service list's answer to the end of the work it sets off, style
//     and layout included (goal: at most 16 ms), over several polls in which one service changed
//     state, and over several in which every service's health changed (checked again: new check
//     times, and healthy and unhealthy in turn).
// Saves a screenshot of the dashboard.
//
// Usage: NODE_PATH=<dir holding playwright-core> node bench/web_dashboard.cjs [web dir] [output dir]
// The web dir (default desktop/web of this tree) must hold the dashboard and its node_modules.
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium); LOADS the number of fresh loads
// measured (default 5), POLLS the number of polls of each kind (default 5). PROFILE names a
// directory where the CPU profiles of the first load and of one poll of every health are written.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { buildFrontEnd, countFrom, launch, listen, measureLoads, openPage, printFigure, profiled, siteServer } = require('./web_page.cjs');

const SERVICES = 200;
const LOADS = countFrom('LOADS', 5);
const POLLS = countFrom('POLLS', 5);
const PROFILE = process.env.PROFILE ? path.resolve(process.env.PROFILE) : null;

const now = new Date().toISOString();
const later = (seconds) => new Date(Date.parse(now) + seconds * 1000).toISOString();

function service(i) {
  return {
    name: `service-${i}`, label: `Service ${i}`, description: `The service number ${i}`,
    type: i % 4 === 0 ? 'static' : 'binary', port: 9000 + i,
    env: { MODE: 'production', LEVEL: String(i % 5) },
    restart: { mode: 'always', attempts: 5, delay: '1s', max_delay: '30s' },
  };
}

// A service's record after `checks` rounds of health checks: each round moves the check times on
// and turns healthy into unhealthy and back.
function instance(i, state, checks) {
  const healthy = checks % 2 === 0;
  return {
    ...service(i),
    status: {
      state, pid: state === 'Running' ? 10000 + i : null, port: 9000 + i, started_at: now, stopped_at: null,
      error_message: null,
      health: { status: healthy ? 'healthy' : 'unhealthy', ...(healthy ? {} : { status_reason: 'connection refused' }),
        consecutive_failures: healthy ? 0 : 1, last_check: later(10 * checks), next_check: later(10 * checks + 10) },
      restart: { count: 0, last_restart: null, next_eligible: null, consecutive_failures: 0 },
      stdout_path: `/var/log/service-${i}.out`, stderr_path: `/var/log/service-${i}.err`,
    },
  };
}

// The fake API: one manifest, 200 running services; `changed` turns the state of one of them,
// `checks` the health of all.
function fakeApi() {
  const api = { changed: 0, checks: 0, servicesAnswers: 0 };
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
    for (let i = 0; i < SERVICES; i++) data.push(instance(i, i === 7 && api.changed % 2 === 1 ? 'Stopped' : 'Running', api.checks));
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

// Changes the fake API's answer with `change`, waits for the drawing in which `probe` (run in the
// page) answers `want`, and gives the update of the service list's answer before that drawing.
async function pollUpdate(page, api, outDir, change, probe, want) {
  await page.evaluate((source) => {
    window.__drawings = [];
    window.__answers = [];
    window.__updates = [];
    window.__probe = new Function(`return (${source})();`);
  }, probe.toString());
  change();
  await page.waitForFunction((w) => window.__drawings.some((d) => d.probe === w), want, { timeout: 60000 })
    .catch(async (error) => {
      await page.screenshot({ path: path.join(outDir, 'dashboard-poll-failed.png') });
      console.error('answers of /api/services so far:', api.servicesAnswers,
        await page.evaluate(() => JSON.stringify({ drawings: window.__drawings.slice(-3), answers: window.__answers.slice(-3) })));
      throw error;
    });
  await page.waitForFunction((w) => {
    const drawn = window.__drawings.find((d) => d.probe === w);
    return window.__updates.some((u) => u.answer <= drawn.at && u.done >= drawn.at);
  }, want, { timeout: 60000 });
  return page.evaluate((w) => {
    const drawn = window.__drawings.find((d) => d.probe === w);
    const update = window.__updates.filter((u) => u.answer <= drawn.at).pop();
    return update.done - update.answer;
  }, want);
}

// Whether the card of service-7 shows it stopped; how many cards show their service unhealthy.
const service7Stopped = () => document.querySelector('[data-service="service-7"]')?.textContent.toLowerCase().includes('stopped') ?? false;
const lastCardUnhealthy = () => document.querySelector('[data-service="service-199"]')?.textContent.includes('Unhealthy') ?? false;
const unhealthyCards = () => [...document.querySelectorAll('[data-service]')].filter((card) => card.textContent.includes('Unhealthy')).length;

async function main() {
  const webDir = path.resolve(process.argv[2] || path.join(__dirname, '..', 'desktop', 'web'));
  const outDir = path.resolve(process.argv[3] || fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-dashboard-bench-')));
  fs.mkdirSync(outDir, { recursive: true });
  if (PROFILE) fs.mkdirSync(PROFILE, { recursive: true });
  const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-dashboard-page-'));
  buildFrontEnd(webDir, dist);
  const site = await siteServer(dist);
  const api = fakeApi();
  await listen(api.server);
  const address = `http://127.0.0.1:${site.address().port}/?api=http://127.0.0.1:${api.server.address().port}`;
  const browser = await launch();
  try {
    const page = await openPage(browser);
    const first = await profiled(page, PROFILE && path.join(PROFILE, 'dashboard-load.cpuprofile'), () => measureLoads(page, address, SERVICES, 1));
    const rest = await measureLoads(page, address, SERVICES, LOADS - 1);
    const firsts = [...first.firsts, ...rest.firsts];
    const wholes = [...first.wholes, ...rest.wholes];
    const oneChanged = [];
    for (let poll = 0; poll < POLLS; poll++) {
      oneChanged.push(await pollUpdate(page, api, outDir, () => api.changed++, service7Stopped, api.changed % 2 === 0));
    }
    const allChecked = [];
    for (let poll = 0; poll < POLLS; poll++) {
      const file = PROFILE && poll === 0 ? path.join(PROFILE, 'dashboard-poll-health.cpuprofile') : null;
      const unhealthy = api.checks % 2 === 0;
      allChecked.push(await profiled(page, file, () => pollUpdate(page, api, outDir, () => api.checks++, lastCardUnhealthy, unhealthy)));
      const shown = await page.evaluate(unhealthyCards);
      if (shown !== (unhealthy ? SERVICES : 0)) throw new Error(`${shown} cards show their service unhealthy after the health of all changed`);
    }
    await page.screenshot({ path: path.join(outDir, 'dashboard.png') });
    printFigure(`dashboard, first drawing of ${SERVICES} services`, firsts, 100);
    printFigure(`dashboard, all ${SERVICES} cards whole after the list answers`, wholes, 250);
    printFigure(`dashboard, a poll with one of ${SERVICES} services changed`, oneChanged, 16);
    printFigure(`dashboard, a poll with the health of all ${SERVICES} changed`, allChecked, 16);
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
