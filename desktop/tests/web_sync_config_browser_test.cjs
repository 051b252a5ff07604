// The sync configuration page in headless chromium against a real daemon and a fake hosted sync
// API, everything on 127.0.0.1. The manifest holds the sync service "replid" (without a sync key)
// and another service whose overrides are stored before; the dashboard sends the page to the
// configuration, where the test signs in (a wrong password first), takes the only organization and
// continues. The daemon must then hold the sync settings as replid's overrides next to the other
// service's untouched overrides, and run replid again as a new process. A second round with the
// orchestrator stopped must start it instead. Neither the password nor the token may reach the
// page's text or its console. A hosted service that never answers ends the sign-in with the
// limit's error (the page's clock is moved past the limit). Screenshots of each step go to the
// screenshot directory.
//
// Usage: node web_sync_config_browser_test.cjs <daemon executable> <built front end> <screenshot directory>
// CORVANE_CHROMIUM names the browser (default /usr/bin/chromium).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { eventually, freePort, startSiteServer, Daemon, launchBrowser, PageWatch, runAgainstDaemon } = require('./browser_harness.cjs');
const { FakeHostedSync } = require('./fake_hosted_sync_server.cjs');

const [daemonPath, webDist, screenDir] = process.argv.slice(2);
const EMAIL = 'tester@example.com';
const PASSWORD = 'correct horse 7';
const ORGANIZATION = { id: 'org-north', name: 'North Clinic', type: 'medical practice', description: 'The clinic on the hill' };
const OTHER_OVERRIDE = { env: { GREETING: 'hello' }, env_merge_strategy: 'merge', args: ['--quiet'], args_merge_strategy: 'replace' };
const LOOP = '#!/bin/sh\nwhile true; do sleep 1; done\n';

function packArchive(dir, name) {
  const root = path.join(dir, name);
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, 'run.sh'), LOOP, { mode: 0o755 });
  const archive = path.join(dir, `${name}.tar.gz`);
  execFileSync('tar', ['-czf', archive, '-C', root, 'run.sh']);
  return fs.readFileSync(archive);
}

async function json(response, what) {
  if (!response.ok) throw new Error(`${what}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? null : response.json();
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-sync-'));
  const archive = packArchive(home, 'loop');
  const site = await startSiteServer(webDist, { '/archives/loop.tar.gz': { type: 'application/gzip', body: () => archive } });
  const hosted = await new FakeHostedSync({ origin: site.origin, email: EMAIL, password: PASSWORD, organization: ORGANIZATION, creationDelayMs: 1500 }).start();
  const daemon = new Daemon(daemonPath, home, await freePort(), site.origin, path.join(home, 'daemon.log'));
  const binary = (label) => ({
    label, type: 'binary', source: `${site.origin}/archives/loop.tar.gz`, binary: 'run.sh', shutdown_timeout: '2s',
    health_check: { method: 'exec', command: ['true'], interval: '1h' },
  });
  const manifest = { version: 'sync-1', services: { replid: binary('Sync'), web: binary('Web') } };
  const browser = await launchBrowser();
  const watch = new PageWatch(screenDir);
  await runAgainstDaemon({ browser, daemon, site, watch, home, alsoStop: [() => hosted.stop()] }, async () => {
    await daemon.start();
    await json(await daemon.post('/api/manifest', manifest), 'the daemon refused the manifest');
    await json(await daemon.post('/api/services/overrides', { web: OTHER_OVERRIDE }), 'the daemon refused the overrides');
    const replid = async () => (await json(await daemon.get('/api/services/replid'), 'the replid service')).status;
    await eventually('replid to run', async () => (await replid()).state === 'Running');
    const firstPid = (await replid()).pid;

    const context = await browser.newContext({ viewport: { width: 1100, height: 820 } });
    const page = await watch.open(context);
    const signIn = async (password, screenshot, on = page) => {
      await watch.shows(on, 'Sign in to configure sync for this device');
      await on.getByRole('button', { name: 'Advanced' }).click();
      await on.locator('#api-server').fill(hosted.url);
      const syncServer = await on.locator('#sync-server').inputValue();
      expect(syncServer === hosted.url, `the sync server became ${syncServer}`);
      await on.locator('#email').fill(EMAIL);
      await on.locator('#password').fill(password);
      if (screenshot) await watch.screenshot(on, screenshot);
      if (screenshot) await watch.accessible(on, 'the sync configuration page');
      await on.getByRole('button', { name: 'Sign In' }).click();
    };
    const storedOverrides = async () => json(await daemon.get('/api/services/overrides'), 'the stored overrides');

    // The dashboard sends the page on to the configuration while replid has no sync key.
    await page.goto(`${site.origin}/?api=${encodeURIComponent(daemon.url)}`);
    await signIn('wrong password', '01-sign-in.png');
    await watch.shows(page, 'Login Failed');
    await page.getByRole('alert').getByText('Invalid email or password').waitFor();
    await watch.screenshot(page, '02-sign-in-refused.png');

    await page.locator('#password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign In' }).click();
    await watch.shows(page, 'Select Organization');
    const card = page.getByRole('button', { name: /North Clinic/ });
    expect((await card.getAttribute('aria-pressed')) === 'true', 'the only organization is not selected');
    await watch.shows(page, 'Medical Practice');
    await watch.screenshot(page, '03-organization.png');
    await watch.accessible(page, "the configuration's organization step");

    await page.getByRole('button', { name: 'Continue' }).click();
    await watch.shows(page, 'Configuring sync for North Clinic...');
    await watch.screenshot(page, '04-configuring.png');
    await watch.shows(page, 'Replid service configured for North Clinic');
    await eventually('the dashboard', async () => new URL(page.url()).pathname === '/');
    await page.locator('[data-service="replid"]').waitFor();
    await watch.screenshot(page, '05-dashboard.png');

    // The dashboard's sync card has turned to its configured face, whose summary names the organization.
    const syncCard = page.locator('[data-service="replid"]');
    await syncCard.getByText('Config: ✓ Configured').hover();
    await page.getByRole('tooltip').getByText('Organization: org-north').waitFor();
    expect((await syncCard.getByText('Not Configured').count()) === 0, 'the sync card still asks for its configuration');
    await watch.screenshot(page, '05b-sync-card-configured.png');
    await page.mouse.move(0, 0);

    // The sync card's reconfiguration: its confirmation, then the sync dialog, closed unused.
    await syncCard.getByRole('button', { name: 'Service actions' }).click();
    await page.getByRole('menu').getByRole('menuitem', { name: 'Reconfigure' }).click();
    await page.getByRole('alertdialog').getByText('Confirm Reconfiguration').waitFor();
    await watch.accessible(page, 'the confirmation of a reconfiguration');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Sign In' }).waitFor();
    await watch.screenshot(page, '05c-sync-dialog.png');
    await watch.accessible(page, 'the sync dialog');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    // The daemon holds the sync settings next to the other service's overrides, and replid runs anew.
    let stored = await storedOverrides();
    expect(JSON.stringify(stored.web) === JSON.stringify(OTHER_OVERRIDE), `the other overrides became ${JSON.stringify(stored.web)}`);
    const env = stored.replid.env;
    // The daemon keeps an environment's keys in its own order.
    expect(Object.keys(env).sort().join() === 'SYNC_INSTANCE_ID,SYNC_KEY,SYNC_ORGANIZATION,SYNC_REMOTE_URI', `replid's keys are ${Object.keys(env)}`);
    expect(env.SYNC_KEY === 'relay-key-1' && env.SYNC_ORGANIZATION === 'org-north' && env.SYNC_REMOTE_URI === hosted.url, `replid's settings are ${JSON.stringify(env)}`);
    expect(/^[A-Za-z0-9_-]{21}$/.test(env.SYNC_INSTANCE_ID), `the instance id is ${env.SYNC_INSTANCE_ID}`);
    await eventually('replid to run as a new process', async () => {
      const status = await replid();
      return status.state === 'Running' && status.pid !== null && status.pid !== firstPid;
    });
    const calls = hosted.requests.map((r) => `${r.method} ${r.path}`);
    expect(calls.join() === ['POST /auth/sign-in/email', 'POST /auth/sign-in/email', 'GET /organization-members?uid=user-1&$expand=organization',
      'POST /system-relaydocks'].join(), `the hosted API saw ${calls}`);
    expect(hosted.requests.slice(2).every((r) => r.authorization === 'Bearer hosted-token-0f3a'), 'a hosted call went without the token');

    // With the orchestrator stopped, the configuration starts it.
    await json(await daemon.post('/api/orchestrator/stop'), 'the orchestrator stop');
    await page.goto(`${site.origin}/configure?api=${encodeURIComponent(daemon.url)}`);
    await signIn(PASSWORD);
    await watch.shows(page, 'Select Organization');
    await page.getByRole('button', { name: 'Continue' }).click();
    await watch.shows(page, 'Starting services...');
    await watch.screenshot(page, '06-orchestrator-started.png');
    await eventually('the orchestrator to run', async () => (await json(await daemon.get('/api/orchestrator/status'), 'the status')).status === 'running');
    stored = await storedOverrides();
    expect(stored.replid.env.SYNC_KEY === 'relay-key-2' && stored.replid.env.SYNC_INSTANCE_ID !== env.SYNC_INSTANCE_ID, 'the second round reused a setting');
    expect(JSON.stringify(stored.web) === JSON.stringify(OTHER_OVERRIDE), 'the second round lost the other overrides');
    await eventually('replid to run again', async () => (await replid()).state === 'Running');

    const shown = [await page.evaluate(() => document.body.innerText), ...watch.consoleLines].join('\n');
    expect(!shown.includes(PASSWORD) && !shown.includes('hosted-token-0f3a'), 'the password or the token reached the page or its console');

    // A hosted service that never answers: the sign-in ends with the limit's error once the page's
    // clock has moved past the limit.
    hosted.hangSignIn = true;
    const hungContext = await browser.newContext({ viewport: { width: 1100, height: 820 } });
    await hungContext.clock.install();
    const hung = await watch.open(hungContext);
    await hung.goto(`${site.origin}/configure?api=${encodeURIComponent(daemon.url)}`);
    const asked = hosted.requests.length;
    await signIn(PASSWORD, undefined, hung);
    await eventually('the hung sign-in to reach the hosted API', async () => hosted.requests.length > asked);
    await hung.clock.fastForward(30000);
    await watch.shows(hung, 'The hosted sync service did not answer within 30 s');
    await watch.screenshot(hung, '07-hosted-no-answer.png');
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
