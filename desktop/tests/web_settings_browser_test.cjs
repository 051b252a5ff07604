// The settings page in headless chromium against a real daemon, everything on 127.0.0.1: a small
// server of the test serves the built pages, two manifests (one static service each) and the
// service's archive; the daemon starts on the first manifest, set from its address, and the page is
// opened as an ordinary browser pointed at the daemon.
//
// The road, each step through its confirmation and decided by the daemon's answers: stop the
// orchestrator; the current address is refused by the page, another one becomes the daemon's
// manifest, an address the daemon cannot load ends in the error toast; the three resets (after the
// database reset the page shows no manifest, as the daemon holds none); the dashboard's first-run
// setup after them, which fails as the default address serves no manifest; start and restart.
// Screenshots of the page, a confirmation and a toast go to the screenshot directory.
//
// Usage: node web_settings_browser_test.cjs <daemon executable> <built front end> <screenshot directory>
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { eventually, freePort, startSiteServer, Daemon, launchBrowser, PageWatch, runAgainstDaemon } = require('./browser_harness.cjs');

const [daemonPath, webDist, screenDir] = process.argv.slice(2);
const DEFAULT_PATH = '/corvane/manifests/corvane.json';

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-settings-'));
  fs.mkdirSync(path.join(home, 'site'));
  fs.writeFileSync(path.join(home, 'site', 'index.html'), '<!doctype html><title>Notes</title><p>Notes</p>');
  execFileSync('tar', ['-czf', path.join(home, 'notes.tar.gz'), '-C', path.join(home, 'site'), 'index.html']);
  const archive = fs.readFileSync(path.join(home, 'notes.tar.gz'));
  const servicePort = await freePort();
  let site;
  const manifest = (version) => () => JSON.stringify({
    version,
    services: {
      notes: {
        label: 'Notes', type: 'static', source: `${site.origin}/archives/notes.tar.gz`, port: servicePort,
        health_check: { method: 'exec', command: ['true'], interval: '1h' },
      },
    },
  });
  site = await startSiteServer(webDist, {
    '/manifests/first.json': { type: 'application/json', body: manifest('settings-1') },
    '/manifests/second.json': { type: 'application/json', body: manifest('settings-2') },
    '/archives/notes.tar.gz': { type: 'application/gzip', body: () => archive },
  }, (origin) => `<meta name="corvane:default-manifest-url" content="${origin}${DEFAULT_PATH}" />`);
  const first = `${site.origin}/manifests/first.json`;
  const second = `${site.origin}/manifests/second.json`;
  const daemon = new Daemon(daemonPath, home, await freePort(), site.origin, path.join(home, 'daemon.log'));
  const browser = await launchBrowser();
  const watch = new PageWatch(screenDir);
  const read = async (route) => {
    const answer = await daemon.get(route);
    return answer.ok ? answer.json() : null;
  };
  const orchestrator = async () => (await read('/api/orchestrator/status'))?.status;
  await runAgainstDaemon({ browser, daemon, site, watch, home }, async () => {
    await daemon.start();
    const set = await daemon.post('/api/manifest/url', { url: first });
    if (!set.ok) throw new Error(`the daemon refused the first manifest: ${set.status} ${await set.text()}`);
    await eventually('the service to run', async () => (await read('/api/orchestrator/status'))?.reconciler?.services_running === 1);

    const context = await browser.newContext({ viewport: { width: 1100, height: 1000 } });
    const page = await watch.open(context);
    await page.goto(`${site.origin}/settings?api=${encodeURIComponent(daemon.url)}`);
    const button = (name) => page.getByRole('button', { name, exact: true });
    const dialog = () => page.getByRole('alertdialog');
    const field = page.getByRole('textbox', { name: 'Manifest URL', exact: true });
    const disabled = (name) => button(name).isDisabled();
    // Waits until the newest toast of `type` has come to rest (it slides in), for its screenshot.
    const toastAtRest = async (type) => {
      const toast = page.locator(`[data-sonner-toast][data-type="${type}"]`).first();
      let last = null;
      await eventually(`the ${type} toast to come to rest`, async () => {
        const box = JSON.stringify(await toast.boundingBox());
        const opacity = await toast.evaluate((e) => getComputedStyle(e).opacity);
        const still = box === last && opacity === '1';
        last = box;
        return still;
      });
    };
    // Opens the confirmation of `name`, then confirms it with its action button.
    const confirm = async (name, action = name) => {
      await button(name).click();
      await dialog().waitFor();
      await watch.accessible(page, `the confirmation of ${name}`);
      await dialog().getByRole('button', { name: action, exact: true }).click();
      await dialog().waitFor({ state: 'detached' });
    };

    await watch.shows(page, 'settings-1');
    await watch.shows(page, 'Stop the orchestrator first to update the manifest');
    if (await field.inputValue() !== `${site.origin}${DEFAULT_PATH}`) throw new Error(`the field starts at ${await field.inputValue()}`);
    for (const name of ['Update Manifest', 'Reset Cache', 'Reset Database', 'Reset All Data']) {
      if (!(await disabled(name))) throw new Error(`"${name}" is enabled while the orchestrator runs`);
    }
    await watch.screenshot(page, '01-settings-running.png');
    await watch.accessible(page, 'the settings page');

    // Stop: the dialog counts what the daemon runs; the page then offers the start and the resets.
    await button('Stop Orchestrator').click();
    await dialog().getByText('All 1 services (1 currently running) will be terminated. This action cannot be undone automatically.').waitFor();
    await watch.screenshot(page, '02-stop-dialog.png');
    await watch.accessible(page, 'the confirmation of Stop Orchestrator');
    await dialog().getByRole('button', { name: 'Stop Orchestrator', exact: true }).click();
    await watch.shows(page, 'Orchestrator stopped successfully');
    await toastAtRest('success');
    await watch.screenshot(page, '03-stopped-toast.png');
    await eventually('the daemon to report the orchestrator stopped', async () => (await orchestrator()) === 'stopped');
    await button('Start Orchestrator').waitFor();

    // The current address is refused by the page itself; another one becomes the daemon's manifest.
    await field.fill(first);
    await watch.shows(page, 'This URL is already the current manifest source');
    if (!(await disabled('Update Manifest'))) throw new Error('"Update Manifest" is enabled for the current source');
    await field.fill(second);
    await button('Update Manifest').click();
    await dialog().getByText(second, { exact: true }).waitFor();
    await watch.screenshot(page, '04-update-dialog.png');
    await watch.accessible(page, 'the confirmation of Update Manifest');
    await dialog().getByRole('button', { name: 'Update Manifest', exact: true }).click();
    await watch.shows(page, 'Manifest updated successfully');
    const current = await read('/api/manifest');
    if (current?.version !== 'settings-2' || current?.source !== second) throw new Error(`the daemon holds ${JSON.stringify(current)}`);
    await watch.shows(page, 'settings-2');
    await watch.shows(page, 'This URL is already the current manifest source');
    await watch.screenshot(page, '05-manifest-updated.png');

    // An address the daemon cannot load ends in the error toast; its manifest stays.
    await field.fill(`${site.origin}/manifests/missing.json`);
    await confirm('Update Manifest');
    await watch.shows(page, 'Failed to update manifest');
    await toastAtRest('error');
    await watch.screenshot(page, '06-update-failed-toast.png');
    if ((await read('/api/manifest'))?.version !== 'settings-2') throw new Error('a failed update changed the manifest');

    // The resets, with the orchestrator stopped.
    await confirm('Reset Cache');
    await watch.shows(page, 'Cache reset successfully');
    await confirm('Reset Database');
    await watch.shows(page, 'Database reset successfully');
    const history = await read('/api/manifest/history');
    if (history?.total !== 0) throw new Error(`the history after the database reset: ${JSON.stringify(history)}`);
    // The daemon holds no manifest now, and the page shows none: no version, and the old source
    // can be set again.
    if ((await daemon.get('/api/manifest')).status !== 404) throw new Error('the daemon kept a manifest after the database reset');
    await page.getByText('settings-2', { exact: true }).waitFor({ state: 'detached' });
    await field.fill(second);
    if (await disabled('Update Manifest')) throw new Error('"Update Manifest" stays disabled for the source of a manifest that is gone');
    await watch.screenshot(page, '07-database-reset.png');
    await confirm('Reset All Data');
    await watch.shows(page, 'All data reset successfully');
    await watch.screenshot(page, '08-resets-done.png');

    // Without a manifest the dashboard runs the first-run setup. The default address serves no
    // manifest here: the setup fails, and the screen says so with the daemon's reason and its retry.
    await button('Back to Dashboard').click();
    await page.getByText(/^Last error: ./).waitFor();
    if ((await page.getByText('Failed to initialize. You can change manifest URL in Settings.', { exact: true }).count()) !== 2) {
      throw new Error('the failed first-run setup is not both told in a toast and shown on its screen');
    }
    if (await page.getByText('Loading default configuration...', { exact: true }).isVisible()) throw new Error('a failed setup still says it loads');
    await button('Retry Now').waitFor();
    await watch.screenshot(page, '09-first-run-failed.png');
    await page.goto(`${site.origin}/settings?api=${encodeURIComponent(daemon.url)}`);

    // Start, then restart.
    await confirm('Start Orchestrator');
    await watch.shows(page, 'Orchestrator started successfully');
    await eventually('the daemon to report the orchestrator running', async () => (await orchestrator()) === 'running');
    await button('Restart Orchestrator').click();
    await dialog().getByText('This will stop and restart the orchestrator along with all running services.').waitFor();
    await watch.screenshot(page, '10-restart-dialog.png');
    await watch.accessible(page, 'the confirmation of Restart Orchestrator');
    await dialog().getByRole('button', { name: 'Restart Orchestrator', exact: true }).click();
    await watch.shows(page, 'Orchestrator restarted successfully');
    if ((await orchestrator()) !== 'running') throw new Error('the orchestrator does not run after its restart');
    await watch.shows(page, 'Stop the orchestrator to access reset operations');
    await watch.screenshot(page, '11-restarted.png');
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
