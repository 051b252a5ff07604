// The logs viewer and the JSON viewer in headless chromium (playwright-core driving the system's
// chromium), on a measuring page built from desktop/web/bench and served on 127.0.0.1.
//
// Measures, each as the median and the maximum of several runs (milliseconds, drawing plus style and layout):
//   - drawing the logs viewer afresh with 10,000 lines (goal: at most 150 ms);
//   - narrowing those lines by a search text, and widening back to all of them (goal: at most 200 ms);
//   - drawing the JSON viewer over a manifest of 200 services (goal: at most 150 ms).
// Saves a screenshot of each viewer beside the figures.
//
// Usage: NODE_PATH=<dir holding playwright-core> node bench/web_viewers.cjs [output directory]
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium); WEB the front end's directory, with
// its node_modules and bench/ (default desktop/web of this tree).
'use strict';
const { chromium } = require('playwright-core');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const WEB = path.resolve(process.env.WEB || path.join(__dirname, '..', 'desktop', 'web'));
const RUNS = 7;
const LINES = 10000;
const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function buildPage(outDir) {
  execFileSync(process.execPath,
    [path.join(WEB, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--config', path.join(WEB, 'bench', 'vite.config.ts'),
      '--outDir', outDir, '--emptyOutDir'],
    { cwd: WEB, stdio: 'inherit' });
}

function serve(dir) {
  const server = http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)).replace(/^\/+/, '');
    const file = path.join(dir, name || 'viewers.html');
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function manifest(services) {
  const all = {};
  for (let i = 0; i < services; i++) {
    all[`service-${i}`] = {
      name: `service-${i}`, label: `Service ${i}`, type: i % 4 === 0 ? 'static' : 'binary', port: 9000 + i,
      env: { MODE: 'production', LEVEL: String(i % 5), PATH_PREFIX: `/srv/${i}` },
      restart: { mode: 'always', attempts: 5, delay: '1s', max_delay: '30s' },
      health_check: { path: '/healthz', interval: '5s' },
    };
  }
  return { version: '2026.1', source: 'http://127.0.0.1/manifest.json', services: all };
}

async function main() {
  const outDir = path.resolve(process.argv[2] || fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-viewers-bench-')));
  fs.mkdirSync(outDir, { recursive: true });
  const pageDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-viewers-page-'));
  buildPage(pageDir);
  const server = await serve(pageDir);
  const browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(`http://127.0.0.1:${server.address().port}/viewers.html`);
    await page.waitForFunction(() => window.viewers !== undefined);

    const figures = { render: [], narrow: [], widen: [], json: [] };
    for (let run = 0; run < RUNS; run++) {
      await page.evaluate(() => window.viewers.clear());
      figures.render.push(await page.evaluate((n) => window.viewers.showLogs(n), LINES));
      if (await page.evaluate(() => window.viewers.rows()) !== LINES) throw new Error('not every line was drawn');
      figures.narrow.push(await page.evaluate(() => window.viewers.search('batch 99')));
      figures.widen.push(await page.evaluate(() => window.viewers.search('')));
    }
    await page.evaluate(() => window.viewers.search('e'));
    await page.screenshot({ path: path.join(outDir, 'logs-viewer.png') });
    const data = manifest(200);
    for (let run = 0; run < RUNS; run++) {
      await page.evaluate(() => window.viewers.clear());
      figures.json.push(await page.evaluate((d) => window.viewers.showJson(d), data));
    }
    await page.evaluate((d) => window.viewers.showJson(d, 'service-1'), data);
    await page.screenshot({ path: path.join(outDir, 'json-viewer.png') });

    const line = (what, values, goal) =>
      console.log(`${what.padEnd(48)} median ${median(values).toFixed(1).padStart(7)} ms  max ${Math.max(...values).toFixed(1).padStart(7)} ms` +
        (goal ? `  (goal <= ${goal} ms)` : ''));
    line(`logs viewer, first drawing of ${LINES} lines`, figures.render, 150);
    line(`logs viewer, search narrowing ${LINES} lines`, figures.narrow, 200);
    line(`logs viewer, search cleared back to ${LINES} lines`, figures.widen, 200);
    line('JSON viewer, manifest of 200 services', figures.json, 150);
    console.log(`screenshots in ${outDir}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(pageDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
