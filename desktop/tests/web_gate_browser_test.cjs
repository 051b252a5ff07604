// The built front end in headless chromium (playwright-core driving the system's chromium) against
// a real daemon, everything on 127.0.0.1: a small static server of the test serves the built pages,
// the default manifest and the archive of its one service; the daemon runs over a home of the
// test's own and lets the page's origin call it.
//
// The road: inside a stand-in for the window shell the page waits while the daemon is down; when
// the daemon comes up the first run sets the default manifest and starts the orchestrator; when the
// daemon goes away the page shows "Service Unavailable" after its retries and comes back by itself
// once the daemon is up again; a second visit, in an ordinary browser pointed at the daemon with
// ?api=, finds the manifest and sets nothing, and keeps talking to that daemon after its settings
// link and a reload; a first run on a fresh daemon whose default manifest cannot be set shows its
// failure toast clear of the footer's Settings link that it names, in the shell's window and in a
// larger browser window, and the link works while the toast shows. A screenshot of each screen
// goes to the screenshot directory.
//
// Usage: node web_gate_browser_test.cjs <daemon executable> <built front end> <default manifest>
//                                       <service page> <screenshot directory>
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { eventually, freePort, startSiteServer, Daemon, launchBrowser, PageWatch, runAgainstDaemon } = require('./browser_harness.cjs');

const [daemonPath, webDist, manifestPath, servicePage, screenDir] = process.argv.slice(2);
const MANIFEST_PATH = '/corvane/manifests/corvane.json';
const ARCHIVE_PATH = '/archives/welcome.tar.gz';

async function main() {
  fs.mkdirSync(screenDir, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-gate-'));
  fs.mkdirSync(path.join(home, 'site'));
  fs.copyFileSync(servicePage, path.join(home, 'site', 'index.html'));
  execFileSync('tar', ['-czf', path.join(home, 'welcome.tar.gz'), '-C', path.join(home, 'site'), 'index.html']);
  const servicePort = await freePort();
  let site;
  const counts = { manifest: 0 };
  let manifestBroken = false;
  const manifest = () => {
    if (manifestBroken) return '{"version": ';
    counts.manifest += 1;
    const document = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    Object.assign(document.services.welcome, { source: site.origin + ARCHIVE_PATH, port: servicePort });
    return JSON.stringify(document);
  };
  const archive = fs.readFileSync(path.join(home, 'welcome.tar.gz'));
  site = await startSiteServer(webDist, {
    [MANIFEST_PATH]: { type: 'application/json', body: manifest },
    [ARCHIVE_PATH]: { type: 'application/gzip', body: () => archive },
  }, (origin) => `<meta name="corvane:default-manifest-url" content="${origin}${MANIFEST_PATH}" />`);
  const origin = site.origin;
  const daemon = new Daemon(daemonPath, home, await freePort(), origin, path.join(home, 'daemon.log'));
  const browser = await launchBrowser();
  const watch = new PageWatch(screenDir);
  const openPage = (context) => watch.open(context);
  const shows = (page, text, timeout) => watch.shows(page, text, timeout);
  const screenshot = (page, name) => watch.screenshot(page, name);
  // The dashboard with the welcome service's card, in the given state.
  const showsWelcome = async (page, timeout = 30000) => {
    await shows(page, 'Welcome page', timeout);
    await page.locator('[data-service="welcome"]').getByText('RUNNING', { exact: true }).waitFor({ timeout });
  };
  await runAgainstDaemon({ browser, daemon, site, watch, home }, async () => {
    // Inside a stand-in for the window shell: it marks the page as its own and names the daemon's
    // address when asked, as the shell does (its address never changes, so it sends no events).
    const shellContext = async (api) => {
      const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
      await context.addInitScript((address) => {
        window.__CORVANE_SHELL__ = true;
        window.__CORVANE__ = {
          invoke: async (command) => {
            if (command === 'get_api_base_url') return address;
            throw new Error(`Command ${command} not found`);
          },
          listen: () => () => {},
        };
      }, api);
      return context;
    };
    const shell = await shellContext(daemon.url);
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
    await showsWelcome(page);
    await screenshot(page, '02-first-run.png');
    if (counts.manifest !== 1) throw new Error(`the default manifest was fetched ${counts.manifest} times, not once`);
    const applied = await (await daemon.get('/api/manifest')).json();
    if (applied.version !== 'web-gate-1') throw new Error(`the daemon's manifest is ${JSON.stringify(applied.version)}`);

    // The daemon goes away: the page's store retries, then gives up, and keeps polling.
    await daemon.stop();
    await shows(page, 'Attempt 1 of 5');
    await screenshot(page, '03-retrying.png');
    await shows(page, 'Service Unavailable', 120000);
    await screenshot(page, '04-service-unavailable.png');

    await daemon.start();
    await showsWelcome(page, 60000);
    await screenshot(page, '05-reconnected.png');

    // A second visit, in an ordinary browser told the daemon's address.
    const plain = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const second = await openPage(plain);
    await second.goto(`${origin}/?api=${encodeURIComponent(daemon.url)}`);
    await showsWelcome(second);
    await second.waitForTimeout(3000); // a few polls
    await screenshot(second, '06-second-visit.png');
    if (counts.manifest !== 1) throw new Error(`the second visit fetched the default manifest again (${counts.manifest} fetches)`);

    // The address it was given goes with the footer's link and stays through a reload.
    const givenApi = () => new URL(second.url()).searchParams.get('api');
    await second.getByRole('link', { name: 'Settings', exact: true }).click();
    await shows(second, 'web-gate-1');
    if (givenApi() !== daemon.url) throw new Error(`the settings link lost the API address: ${second.url()}`);
    await second.reload();
    await shows(second, 'web-gate-1');
    await screenshot(second, '07-settings-after-a-reload.png');
    await second.getByRole('button', { name: 'Back to Dashboard', exact: true }).click();
    await showsWelcome(second);
    if (givenApi() !== daemon.url) throw new Error(`the way back lost the API address: ${second.url()}`);
    const autoRuns = watch.consoleLines.filter((line) => line === 'Auto-initializing with default manifest...').length;
    if (autoRuns !== 1) throw new Error(`the first-run setup ran ${autoRuns} times`);

    // A first run whose default manifest the daemon cannot set (the address answers a broken
    // document): the failure toast names Settings and stands clear of the footer's link to it.
    manifestBroken = true;
    const fresh = new Daemon(daemonPath, path.join(home, 'fresh'), await freePort(), origin, path.join(home, 'fresh-daemon.log'));
    try {
      await fresh.start();
      const roads = [
        ['shell', () => shellContext(fresh.url), `${origin}/`],
        ['browser', () => browser.newContext({ viewport: { width: 1400, height: 950 } }), `${origin}/?api=${encodeURIComponent(fresh.url)}`],
      ];
      for (const [name, makeContext, address] of roads) {
        const context = await makeContext();
        const failed = await openPage(context);
        await failed.goto(address);
        const toast = failed.locator('[data-sonner-toast]').filter({ hasText: 'Failed to initialize. You can change manifest URL in Settings.' });
        await toast.waitFor({ state: 'visible' });
        // Where it stands once it has slid in.
        let last = null;
        await eventually('the toast to come to rest', async () => {
          const box = JSON.stringify(await toast.boundingBox());
          const still = box === last;
          last = box;
          return still;
        }, 10000);
        await screenshot(failed, `07-first-run-failed-${name}.png`);
        const link = failed.getByRole('link', { name: 'Settings' });
        const [over, under] = [await toast.boundingBox(), await link.boundingBox()];
        const apart = over.x + over.width <= under.x || under.x + under.width <= over.x || over.y + over.height <= under.y || under.y + under.height <= over.y;
        if (!apart) throw new Error(`in the ${name}'s window the failure toast ${JSON.stringify(over)} covers the Settings link ${JSON.stringify(under)}`);
        // While the toast shows (four seconds), the link takes the click.
        await link.click({ timeout: 2500 });
        await failed.waitForURL((url) => url.pathname === '/settings', { timeout: 10000 });
        await context.close();
      }
    } finally {
      await fresh.stop();
    }
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
