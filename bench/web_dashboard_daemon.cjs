// The dashboard of the built front end in headless chromium against a running daemon (started by
// web_dashboard_daemon.sh), everything on 127.0.0.1; see web_page.cjs for the page's notes.
//
// Measures, in the page:
//   - the first drawing of every card after the initial data arrives (goal: at most 100 ms), and
//     the drawing in which every card is whole after the service list answers (goal: at most
//     250 ms), over several fresh loads;
//   - every poll's update over a stretch of the page's own 2-second polls, from the service list's
//     answer to the end of the work it set off, style and layout included (goal: at most 16 ms),
//     counting the polls that changed at least one service's record and how many they changed
//     (each check gives a service new check times).
// Saves a screenshot of the dashboard.
//
// Usage: node bench/web_dashboard_daemon.cjs <web dir> <site port> <API URL> <services> <seconds of polls> <output dir>
// The daemon must allow the site's origin (--allowed-origins http://127.0.0.1:<site port>).
// LOADS sets the number of fresh loads (default 5).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildFrontEnd, countFrom, launch, measureLoads, openPage, printFigure, siteServer } = require('./web_page.cjs');

const LOADS = countFrom('LOADS', 5);

async function main() {
  const [webDir, sitePort, api, servicesText, secondsText, outText] = process.argv.slice(2);
  const services = Number(servicesText);
  const seconds = Number(secondsText);
  if (!webDir || !sitePort || !api || !(services > 0) || !(seconds > 0) || !outText) {
    throw new Error('usage: web_dashboard_daemon.cjs <web dir> <site port> <API URL> <services> <seconds of polls> <output dir>');
  }
  const outDir = path.resolve(outText);
  fs.mkdirSync(outDir, { recursive: true });
  const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-dashboard-page-'));
  buildFrontEnd(path.resolve(webDir), dist);
  const site = await siteServer(dist, Number(sitePort));
  const browser = await launch();
  try {
    const page = await openPage(browser);
    const { firsts, wholes } = await measureLoads(page, `http://127.0.0.1:${sitePort}/?api=${api}`, services, LOADS);
    await page.evaluate(() => { window.__updates = []; });
    await page.waitForTimeout(seconds * 1000);
    const updates = await page.evaluate(() => window.__updates);
    await page.screenshot({ path: path.join(outDir, 'dashboard-daemon.png') });
    const changing = updates.filter((u) => u.changed > 0);
    printFigure(`dashboard (daemon), first drawing of ${services} services`, firsts, 100);
    printFigure(`dashboard (daemon), all ${services} cards whole after the list answers`, wholes, 250);
    if (changing.length > 0) {
      const counts = changing.map((u) => u.changed);
      printFigure(`dashboard (daemon), a poll that changed ${Math.min(...counts)}-${Math.max(...counts)} records`, changing.map((u) => u.done - u.answer), 16);
    }
    console.log(`${updates.length} polls in ${seconds} s, ${changing.length} of them changed a record; screenshot in ${outDir}`);
  } finally {
    await browser.close();
    site.close();
    fs.rmSync(dist, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
