// GET /api/docs renders in headless chromium (playwright-core driving the system's chromium) with
// no request leaving 127.0.0.1: every request of the page is recorded, anything that is not for
// the test server is refused and fails the test. The rendered page must show the API's title and
// operations, name the server that served it in its request examples, and the page's own requests
// to that server must be served. Usage: node docs_browser_test.cjs <docs server executable> [screenshot.png]
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium).
'use strict';
const { chromium } = require('playwright-core');
const { startServer, stopServer } = require('./docs_server.cjs');

// The title, the five tags, and operations of each tag (the renderer lists the paths of a tag
// even while the tag is folded).
const kExpectedTexts = [
  'Corvane API',
  'Prevention-first service orchestrator API',
  'Service Overrides',
  'Service Control',
  'Orchestrator',
  'Liveness probe endpoint',
  '/api/manifest/history',
  '/api/services/overrides',
  '/api/services/{name}/restart',
  '/api/orchestrator/status',
];

function onMachine(url, base) {
  if (url.startsWith('data:') || url.startsWith('blob:') || url.startsWith('about:')) return true;
  return new URL(url).origin === new URL(base).origin;
}

// The expected texts that the page never shows while it is scrolled from top to bottom (the
// renderer draws the sections near the view only). A slow machine may draw a section after the
// view has passed it, so the page is scrolled through again until a minute has gone.
async function missingTexts(page, expected) {
  let missing = expected;
  const deadline = Date.now() + 60000;
  while (missing.length > 0 && Date.now() < deadline) {
    const shown = await page.evaluate(() => document.body.innerText);
    missing = missing.filter((t) => !shown.includes(t));
    const atEnd = await page.evaluate(() => {
      const before = window.scrollY;
      window.scrollBy(0, window.innerHeight);
      return window.scrollY === before;
    });
    if (atEnd) await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(150);
  }
  return missing;
}

async function main() {
  const server = await startServer(process.argv[2]);
  const browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--no-first-run', '--disable-component-update'],
  });
  const offMachine = [];
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.route('**/*', (route) => {
      const url = route.request().url();
      if (onMachine(url, server.url)) return route.continue();
      offMachine.push(url);
      return route.abort();
    });
    page.on('websocket', (ws) => offMachine.push(ws.url()));
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    // A busy machine (the whole suite at once, under the sanitizers) can take tens of seconds to
    // serve and run the renderer's bundle: the waits are long, and the page counts as loaded at its
    // load event, not after a quiet half second on the network that a loaded machine may never give.
    const response = await page.goto(`${server.url}/api/docs`, { waitUntil: 'load', timeout: 90000 });
    if (response.status() !== 200) throw new Error(`GET /api/docs answered ${response.status()}`);
    await page.waitForFunction((title) => document.body.innerText.includes(title), 'Corvane API', { timeout: 90000 })
      .catch(() => { throw new Error(`the page never showed its title\n${errors.join('\n')}`); });
    // The renderer's request examples name the server that served the page: its "try it"
    // requests go there.
    const missing = await missingTexts(page, [...kExpectedTexts, `${server.url}/livez`]);
    if (missing.length > 0) throw new Error(`the page does not show ${JSON.stringify(missing)}\n${errors.join('\n')}`);
    // A request of the page to its own server carries the page's origin (a POST does) and is served.
    const status = await page.evaluate(async () => (await fetch('/api/orchestrator/start', { method: 'POST' })).status);
    if (status !== 204) throw new Error(`the page's own POST /api/orchestrator/start answered ${status}`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(1000);  // let late requests (fonts, images) show themselves
    if (process.argv[3]) await page.screenshot({ path: process.argv[3] });
    // The guard itself: a request the page makes to another machine must be caught.
    const canary = 'http://192.0.2.1/canary';
    await page.evaluate((url) => fetch(url).catch(() => {}), canary);
    const caught = offMachine.indexOf(canary);
    if (caught < 0) throw new Error('the request guard did not see a request to another machine');
    offMachine.splice(caught, 1);
    if (offMachine.length > 0) throw new Error(`the page asked for what lies off the machine:\n${offMachine.join('\n')}`);
    console.log('rendered offline:', kExpectedTexts.join(', '));
  } finally {
    await browser.close();
    await stopServer(server);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
