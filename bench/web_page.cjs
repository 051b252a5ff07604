// What the dashboard benches share: the front end built and served on 127.0.0.1, headless chromium
// (playwright-core driving the system's chromium), the page's own notes of when answers arrived and
// what the DOM showed after them, the figures of a fresh load, and their printing.
//
// The notes, in the page (milliseconds of performance.now()):
//   - `__answers`: each API answer whose text has been read, with its path;
//   - `__drawings`: each change of the DOM, taken with style and layout done, with the number of
//     cards, the number of them still empty placeholders, and what `__probe()` says, when set;
//   - `__updates`: for each answer of the service list, the end of the work it set off, style and
//     layout included (the store's change, the components' drawing and effects all run in the
//     answer's task and its microtasks; a message task posted at the answer runs after them), and
//     the number of services whose record differs from the answer before (counted after).
'use strict';
const { chromium } = require('playwright-core');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.json': 'application/json', '.txt': 'text/plain', '.ico': 'image/x-icon' };

// A count from the environment: a whole number from 1 to 1000, else the default.
function countFrom(name, fallback) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const count = Number(text);
  if (!Number.isInteger(count) || count < 1 || count > 1000) throw new Error(`${name} must be a whole number from 1 to 1000, not "${text}"`);
  return count;
}

// A build for profiling (PROFILE set) keeps the functions' names.
function buildFrontEnd(webDir, outDir) {
  execFileSync(process.execPath,
    [path.join(webDir, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn',
      ...(process.env.PROFILE ? ['--minify', 'false'] : [])],
    { cwd: webDir, stdio: 'inherit' });
}

function listen(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

// Serves the built pages of `dir`; a path that names no file gets index.html.
function siteServer(dir, port = 0) {
  return listen(http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)).replace(/^\/+/, '');
    let file = path.join(dir, name);
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(response);
  }), port);
}

function launch() {
  return chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// The page's init script (see the notes above).
function instrument() {
  window.__answers = [];
  window.__drawings = [];
  window.__updates = [];
  let records = new Map();
  const text = Response.prototype.text;
  Response.prototype.text = async function () {
    const body = await text.call(this);
    const url = new URL(this.url).pathname;
    const at = performance.now();
    window.__answers.push({ url, at });
    if (url === '/api/services') {
      const after = new MessageChannel();
      after.port1.onmessage = () => {
        void document.body.offsetHeight;
        const done = performance.now();
        const before = records;
        records = new Map((JSON.parse(body).data ?? []).map((record) => [record.name, JSON.stringify(record)]));
        const changed = [...records].filter(([name, record]) => before.get(name) !== record).length;
        window.__updates.push({ answer: at, done, changed });
      };
      after.port2.postMessage(null);
    }
    return body;
  };
  new MutationObserver(() => {
    void document.body.offsetHeight;
    const at = performance.now();
    window.__drawings.push({ at, cards: document.querySelectorAll('[data-service]').length,
      placeholders: document.querySelectorAll('[data-service][aria-busy]').length, probe: window.__probe?.() });
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

async function openPage(browser) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript(instrument);
  return page;
}

// Loads the dashboard afresh `loads` times and answers, for each load, the first drawing of all
// `services` cards after the answers it waited for (`first`), and the drawing in which every card
// is drawn whole, none left an empty placeholder, after the service list's first answer (`whole`).
// A card out of view counts as whole once its content is in the DOM; the browser skips its style
// and layout until it comes into view.
async function measureLoads(page, address, services, loads) {
  const firsts = [];
  const wholes = [];
  for (let load = 0; load < loads; load++) {
    await page.goto(address);
    await page.waitForFunction((n) => window.__drawings.some((d) => d.cards === n && d.placeholders === 0), services, { timeout: 120000 });
    const { first, whole } = await page.evaluate((n) => {
      const drawn = window.__drawings.find((d) => d.cards === n);
      const full = window.__drawings.find((d) => d.cards === n && d.placeholders === 0);
      const arrived = Math.max(...window.__answers.filter((a) => a.at <= drawn.at).map((a) => a.at));
      const listed = window.__answers.find((a) => a.url === '/api/services').at;
      return { first: drawn.at - arrived, whole: full.at - listed };
    }, services);
    firsts.push(first);
    wholes.push(whole);
  }
  return { firsts, wholes };
}

// Runs `body` under the CPU profiler of the page's renderer when `file` is given, and writes the
// profile there (it opens in Chrome's DevTools, Performance panel); else just runs it.
async function profiled(page, file, body) {
  if (!file) return body();
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 100 });
  await session.send('Profiler.start');
  try {
    return await body();
  } finally {
    const { profile } = await session.send('Profiler.stop');
    fs.writeFileSync(file, JSON.stringify(profile));
    await session.detach();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function printFigure(what, values, goal) {
  console.log(`${what.padEnd(64)} median ${median(values).toFixed(1).padStart(7)} ms  max ${Math.max(...values).toFixed(1).padStart(7)} ms` +
    (goal ? `  (goal <= ${goal} ms)` : ''));
}

module.exports = { countFrom, buildFrontEnd, listen, siteServer, launch, openPage, measureLoads, profiled, median, printFigure };
