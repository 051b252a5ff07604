// The dashboard in headless chromium against a real daemon, everything on 127.0.0.1: a small server
// of the test serves the built pages and three service archives (two shell-script services, one
// printing coloured lines, and a static page); the test sets the manifest and the overrides on the
// daemon and opens the page as an ordinary browser pointed at it.
//
// The road: the cards come in their order (static first, then by name) with their states; the
// status strip's and the cards' tooltips are reached with Tab, and a card's menu opens with Enter; one
// card's menu stops, starts and restarts its service, each step shown as the daemon reports it;
// its logs sheet shows the service's real output with its colours, narrows it by a search, keeps
// a selected line through a refresh and copies it; its JSON sheet and the overrides sheet show the secrets masked; texts
// of the manifest that look like markup stay text. Screenshots of each screen go to the screenshot
// directory.
//
// Usage: node web_dashboard_browser_test.cjs <daemon executable> <built front end> <screenshot directory>
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { eventually, freePort, startSiteServer, Daemon, launchBrowser, PageWatch, runAgainstDaemon } = require('./browser_harness.cjs');

const [daemonPath, webDist, screenDir] = process.argv.slice(2);
const SYNC_SECRET = 'sk-browser-secret-1234';
const ENC_SECRET = 'enc-browser-secret-5678';
const INJECTION = '<img src=x onerror="window.__injected=1">';

const PAINTER = `#!/bin/sh
printf '\\033[31mred alert\\033[0m plain tail\\n'
printf '\\033[1;32mgreen ok\\033[0m\\n'
echo 'painter complains' >&2
i=0
while true; do i=$((i+1)); echo "tick $i"; sleep 1; done
`;
const TICKER = `#!/bin/sh
while true; do echo ticking; sleep 2; done
`;

// Packs `files` (name to text, scripts made executable) into {dir}/{name}.tar.gz.
function packArchive(dir, name, files) {
  const root = path.join(dir, name);
  fs.mkdirSync(root, { recursive: true });
  for (const [file, text] of Object.entries(files)) fs.writeFileSync(path.join(root, file), text, { mode: file.endsWith('.sh') ? 0o755 : 0o644 });
  const archive = path.join(dir, `${name}.tar.gz`);
  execFileSync('tar', ['-czf', archive, '-C', root, ...Object.keys(files)]);
  return fs.readFileSync(archive);
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-dashboard-'));
  const archives = {
    painter: packArchive(home, 'painter', { 'run.sh': PAINTER }),
    ticker: packArchive(home, 'ticker', { 'run.sh': TICKER }),
    docs: packArchive(home, 'docs', { 'index.html': '<!doctype html><title>Docs</title><p>Docs</p>' }),
  };
  const routes = {};
  for (const [name, bytes] of Object.entries(archives)) routes[`/archives/${name}.tar.gz`] = { type: 'application/gzip', body: () => bytes };
  const site = await startSiteServer(webDist, routes);
  const daemon = new Daemon(daemonPath, home, await freePort(), site.origin, path.join(home, 'daemon.log'));
  const binary = (name, label, extra) => ({
    label, type: 'binary', source: `${site.origin}/archives/${name}.tar.gz`, binary: 'run.sh', shutdown_timeout: '2s',
    health_check: { method: 'exec', command: ['true'], interval: '1h' }, ...extra,
  });
  const manifest = {
    version: 'dashboard-1',
    services: {
      ticker: binary('ticker', 'Ticker', { description: INJECTION }),
      painter: binary('painter', 'Painter', { description: 'Prints coloured lines', env: { SYNC_KEY: SYNC_SECRET, PLAIN_SETTING: 'visible-value' } }),
      docs: {
        label: 'Docs', description: 'Static pages', type: 'static', source: `${site.origin}/archives/docs.tar.gz`, port: await freePort(),
        health_check: { method: 'exec', command: ['true'], interval: '1h' },
      },
    },
  };
  const browser = await launchBrowser();
  const watch = new PageWatch(screenDir);
  await runAgainstDaemon({ browser, daemon, site, watch, home }, async () => {
    await daemon.start();
    const set = await daemon.post('/api/manifest', manifest);
    if (!set.ok) throw new Error(`the daemon refused the manifest: ${set.status} ${await set.text()}`);
    const overrides = await daemon.post('/api/services/overrides', { painter: { env: { ENC_MEDICAL_RECORDS: ENC_SECRET } } });
    if (!overrides.ok) throw new Error(`the daemon refused the overrides: ${overrides.status} ${await overrides.text()}`);

    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.origin });
    const page = await watch.open(context);
    await page.goto(`${site.origin}/?api=${encodeURIComponent(daemon.url)}`);
    const card = (name) => page.locator(`[data-service="${name}"]`);
    const inState = (name, state, timeout = 60000) => card(name).getByText(state, { exact: true }).waitFor({ timeout });
    for (const name of ['docs', 'painter', 'ticker']) await inState(name, 'RUNNING');
    const order = await page.locator('[data-service]').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-service')));
    if (order.join() !== 'docs,painter,ticker') throw new Error(`the cards stand in the order ${order}`);
    await watch.shows(page, 'Overrides (1)');
    await watch.screenshot(page, '01-dashboard.png');
    await watch.accessible(page, 'the dashboard');
    // The status filter, open.
    await page.getByRole('combobox', { name: 'Filter services' }).click();
    await page.getByRole('listbox').waitFor();
    await watch.screenshot(page, '01-status-filter.png');
    await watch.accessible(page, 'the open status filter');
    await page.keyboard.press('Escape');
    await page.getByRole('listbox').waitFor({ state: 'detached' });

    // The keyboard: Tab from the header's last button goes through the status strip's segments and
    // into the cards, each element with a tooltip showing it while it has the focus; Enter on a
    // card's menu button opens the menu, and its button says so.
    await eventually('the three health checks', async () => /\b3\s+healthy/.test(await page.getByTestId('status-strip').innerText()));
    await page.getByRole('button', { name: 'Refresh all data' }).focus();
    const tips = [];
    let menuButton = false;
    for (let tab = 0; tab < 40 && !(menuButton && tips.some((tip) => tip.startsWith('Next health check:'))); tab++) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const element = document.activeElement;
        // A tooltip's element reads "instant-open" while its tooltip shows for the focus.
        return { label: element?.getAttribute('aria-label') ?? element?.textContent ?? '', tip: element?.getAttribute('data-state') === 'instant-open' };
      });
      if (focused.label.includes('Service actions')) menuButton = true;
      if (!focused.tip) continue;
      await eventually('the tooltip of the focused element', async () => (await page.getByRole('tooltip').count()) > 0, 10000);
      tips.push((await page.getByRole('tooltip').first().innerText()).replace(/\s+/g, ' ').trim());
      if (tips.length === 1) await watch.screenshot(page, '01-tooltip-by-keyboard.png');
    }
    for (const want of ['Uptime: Started', '3 of 3 services running', '3 services reporting healthy', 'Manifest vdashboard-1 - Click icon to view JSON',
      'Service overrides for painter - Click icon to view JSON', 'LAN IP:', 'Next health check:']) {
      if (!tips.some((tip) => tip.startsWith(want))) throw new Error(`no tooltip reached by Tab begins with "${want}"; those reached: ${JSON.stringify(tips)}`);
    }
    await page.keyboard.press('Shift+Tab');
    const actions = card('docs').getByRole('button', { name: 'Service actions' });
    if ((await page.evaluate(() => document.activeElement?.textContent)) !== 'Service actions') await actions.focus();
    if ((await actions.getAttribute('aria-expanded')) !== 'false') throw new Error('the closed menu button does not say it is closed');
    await page.keyboard.press('Enter');
    await page.getByRole('menu').getByRole('menuitem', { name: 'View JSON' }).waitFor();
    if ((await actions.getAttribute('aria-expanded')) !== 'true') throw new Error('the open menu button does not say it is open');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });

    // The menu, then each operation after its confirmation, shown once the daemon reports it.
    const menuOf = async (name) => {
      await card(name).getByRole('button', { name: 'Service actions' }).click();
      return page.getByRole('menu');
    };
    const confirmed = async (name, entry, action) => {
      await (await menuOf(name)).getByRole('menuitem', { name: entry, exact: true }).click();
      await page.getByRole('alertdialog').waitFor();
      await watch.accessible(page, `the confirmation of ${entry}`);
      await page.getByRole('alertdialog').getByRole('button', { name: action }).click();
    };
    const menu = await menuOf('painter');
    await menu.getByRole('menuitem', { name: 'Restart', exact: true }).waitFor();
    await watch.screenshot(page, '02-card-menu.png');
    await watch.accessible(page, "a card's open menu");
    await page.keyboard.press('Escape');

    await confirmed('painter', 'Stop', 'Stop Service');
    await inState('painter', 'STOPPED');
    await page.waitForTimeout(1500); // a few passes of the loop: a stopped service stays stopped
    await inState('painter', 'STOPPED', 1000);
    await confirmed('painter', 'Start', 'Start Service');
    await inState('painter', 'RUNNING');
    const pid = async () => (await card('painter').getByText(/^PID: /).textContent()).trim();
    await card('painter').getByText(/^PID: /).waitFor();
    const before = await pid();
    await confirmed('painter', 'Restart', 'Restart Service');
    await eventually('a new process after the restart', async () => (await card('painter').getByText(/^PID: /).count()) === 1 && (await pid()) !== before);
    await inState('painter', 'RUNNING');

    // The logs sheet: real output with its colours, a search, and a copied selection.
    await (await menuOf('painter')).getByRole('menuitem', { name: 'View Logs' }).click();
    const rows = page.locator('[data-slot="log-row"]');
    await rows.getByText('red alert', { exact: true }).first().waitFor();
    const colourOf = (text) => rows.getByText(text, { exact: true }).first().evaluate((e) => getComputedStyle(e).color);
    const red = await colourOf('red alert');
    const plain = await rows.getByText('red alert').first().evaluate((e) => getComputedStyle(e.parentElement).color);
    if (red === plain || !/^rgb\((1[5-9]\d|2\d\d), \d{1,2}, \d{1,2}\)$/.test(red)) throw new Error(`"red alert" is drawn in ${red}, its line in ${plain}`);
    await rows.getByText('painter complains').first().waitFor();
    await watch.screenshot(page, '03-logs-viewer.png');
    await watch.accessible(page, 'the logs viewer');
    await page.getByPlaceholder('Search logs...').fill('green');
    await eventually('the search to narrow the rows', async () => (await rows.count()) >= 1 && (await rows.getByText('red alert').count()) === 0);
    await rows.first().click();
    // A refresh brings the service's newer lines; the selected line is still shown, and still selected.
    const refreshed = page.waitForResponse((answer) => answer.url().includes('/api/services/painter/logs'));
    await page.getByTitle('Refresh logs').click();
    await refreshed;
    await eventually('the refreshed lines', async () => page.getByTitle('Refresh logs').isEnabled());
    if ((await rows.first().getAttribute('aria-selected')) !== 'true') throw new Error('a refresh dropped the selected line');
    await page.getByText('Selected: 1', { exact: true }).waitFor();
    await watch.screenshot(page, '04-logs-filtered-and-selected.png');
    await watch.accessible(page, 'the logs viewer with a selected line');
    await page.getByTitle('Copy 1 selected lines').click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    if (!/^\[.+\] \[INFO\] .*green ok.*$/.test(copied)) throw new Error(`the copied selection is ${JSON.stringify(copied)}`);
    await page.keyboard.press('Escape');
    await rows.first().waitFor({ state: 'detached' });

    // The JSON sheets show the secrets masked.
    const sheetText = () => page.getByRole('dialog').innerText();
    await (await menuOf('painter')).getByRole('menuitem', { name: 'View JSON' }).click();
    await watch.shows(page, 'Service JSON - Painter');
    await page.getByRole('dialog').getByText('"SYNC_KEY"').waitFor();
    let text = await sheetText();
    if (text.includes(SYNC_SECRET) || text.includes(ENC_SECRET) || !text.includes('visible-value')) throw new Error(`the service sheet shows:\n${text}`);
    await page.getByRole('dialog').getByPlaceholder('Search JSON...').fill('SYNC_KEY');
    await page.getByRole('dialog').getByText('"health_check"').waitFor({ state: 'detached' });
    await watch.screenshot(page, '05-json-sheet.png');
    await watch.accessible(page, 'the JSON sheet');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'View overrides JSON' }).click();
    await watch.shows(page, 'Service Overrides JSON');
    await page.getByRole('dialog').getByText('"ENC_MEDICAL_RECORDS"').waitFor();
    text = await sheetText();
    if (text.includes(ENC_SECRET)) throw new Error(`the overrides sheet shows:\n${text}`);
    await watch.screenshot(page, '06-overrides-sheet.png');
    await watch.accessible(page, 'the overrides sheet');
    await page.keyboard.press('Escape');

    // The static service's title opens the dialog of its two addresses (closed unused: opening one
    // would leave the machine).
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await card('docs').getByTitle('Click to access Docs').click();
    await watch.shows(page, 'Network Access (Recommended)');
    await watch.screenshot(page, '07-open-dialog.png');
    await watch.accessible(page, 'the open dialog');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });

    // A description that looks like markup is text.
    await card('ticker').getByText(INJECTION, { exact: false }).waitFor();
    if (await page.evaluate(() => window.__injected !== undefined || document.querySelector('img') !== null)) throw new Error('markup of the manifest ran');
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
