// `gaugehost serve` on a second screen: a server listening on this machine's own non-loopback
// address, opened by a phone-sized touch screen in headless Chromium. Unpaired requests (no
// cookie, a wrong key, the right key on another path) get 401 and the pairing page; the printed
// pairing address for clicking sets an HttpOnly, SameSite=Strict cookie and lands on the panel
// alone, scaled to fit in portrait and in landscape, without scrolling; a tap on the LIGHTS
// panel's MSTR button flips its lamp; a view-only screen's tap changes nothing and its own post
// is refused. On loopback nothing changes: no pairing, and the keys are refused as options.
//
// node screen.test.mjs --host GAUGEHOST --dist DIR --out DIR
// Writes screen-portrait.png and screen-landscape.png into --out. Exit status 77 where Chromium
// is missing or this machine has no address but loopback.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  check, checks, chromiumPath, commandLine, expect, launchBrowser, loadPuppeteer, moduleFolder, ownAddress, report, sleep,
  startPaired as startPairedOn, startServer, until,
} from './serve_helpers.mjs';

const args = commandLine();
for (const needed of ['host', 'dist', 'out']) {
  if (!args[needed]) {
    console.error('usage: node screen.test.mjs --host GAUGEHOST --dist DIR --out DIR');
    process.exit(2);
  }
}
if (!fs.existsSync(chromiumPath)) {
  console.log(`skipped: ${chromiumPath} is not installed (scripts/install-deps.sh installs Debian's chromium)`);
  process.exit(77);
}

const address = ownAddress();
if (!address) {
  console.log('skipped: this machine has no network address but loopback (hostname -I prints nothing), '
    + 'so no server can listen beyond it');
  process.exit(77);
}

// The built-in panel is 882 x 784; MSTR's button on the half-size LIGHTS panel at (483, 495).
const PanelSize = [882, 784];
const Mstr = [483 + 76 / 2, 495 + 211 / 2].map(Math.round);
const Portrait = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
const Landscape = { ...Portrait, width: 844, height: 390, isLandscape: true };


// `serve --host ADDRESS`, once it has printed both pairing addresses.
const startPaired = (host, serveArgs, log) => startPairedOn(host, address, serveArgs, log);

// A page of its own browser context (its own cookies), as a phone held upright.
async function phone(browser) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport(Portrait);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

// The status and a post, from inside the page: with its cookie, as the page itself sends them.
const statusIn = (page) => page.evaluate(async () => (await fetch('/api/status')).json());
const mstrIn = async (page) => (await statusIn(page)).tokens.mstr;

// The canvas as the screen shows it, and how the page sits in the window.
function layout(page) {
  return page.evaluate(() => {
    const box = document.getElementById('panel').getBoundingClientRect();
    const root = document.scrollingElement;
    return {
      x: box.x, y: box.y, width: box.width, height: box.height,
      innerWidth, innerHeight,
      scrolls: root.scrollWidth > innerWidth || root.scrollHeight > innerHeight,
    };
  });
}

// Fits: inside the window, the panel's aspect kept, touching two opposite edges.
function fits(l) {
  const inside = l.x >= 0 && l.y >= 0 && l.x + l.width <= l.innerWidth + 0.5 && l.y + l.height <= l.innerHeight + 0.5;
  const aspect = Math.abs(l.width / l.height - PanelSize[0] / PanelSize[1]) < 0.01;
  const fills = l.width >= l.innerWidth - 1 || l.height >= l.innerHeight - 1;
  return inside && aspect && fills && !l.scrolls;
}

async function tapPanel(page, x, y) {
  const l = await layout(page);
  await page.touchscreen.tap(l.x + (x + 0.5) * l.width / PanelSize[0], l.y + (y + 0.5) * l.height / PanelSize[1]);
}

async function pairedServer(browser, log) {
  const folder = moduleFolder(args.dist);
  const server = await startPaired(args.host, ['--dir', folder, '--fps', '30', '--timeout', '20'], log);
  const pages = [];
  try {
    await check('serve beyond loopback prints a pairing address for clicking and one for viewing', async () => {
      expect(server.base === `http://${address.includes(':') ? `[${address}]` : address}:${new URL(server.base).port}/`, server.out);
      expect(server.keys.control.length === 32 && server.keys.view.length === 32 && server.keys.control !== server.keys.view,
        `two different fresh keys: ${server.out}`);
    });

    await check('unpaired requests get 401 and the page that says how to pair', async () => {
      const wrong = '0123456789abcdef0123456789abcdef';
      // One after the other on the connections node keeps alive: a refused post's body, never
      // read, must not be taken for the next request.
      const requests = [
        ['GET', ''], ['GET', 'screen'], ['GET', 'app.js'], ['GET', 'api/status'], ['GET', 'api/frame?after=0'],
        ['GET', 'api/state'], ['POST', 'api/click'], ['POST', 'api/set'], ['GET', 'pair'], [`GET`, `pair?key=${wrong}`],
        ['GET', `?key=${server.keys.control}`], ['GET', `screen?key=${server.keys.control}`],
        ['GET', `pair?key=${server.keys.control.slice(0, -1)}`],
      ];
      for (const [method, where] of requests) {
        const response = await fetch(server.base + where, { method, body: method === 'POST' ? '529,600' : undefined });
        const text = await response.text();
        expect(response.status === 401, `${method} /${where}: ${response.status}`);
        expect(text.includes('Pair this screen first') && text.includes('/pair?key='), `${method} /${where}: ${text}`);
        expect(!response.headers.get('set-cookie'), `${method} /${where} set a cookie`);
        expect(!text.includes(server.keys.control) && !text.includes(server.keys.view), `${method} /${where} shows a key`);
      }
      const { context, page } = await phone(browser);
      pages.push(context);
      const response = await page.goto(server.base + 'screen');
      expect(response.status() === 401, `the phone got ${response.status()}`);
      expect((await page.$eval('h1', (h) => h.textContent)) === 'Pair this screen first', 'the pairing page in the phone');
      expect((await page.cookies()).length === 0, 'no cookie');
    });

    const control = await phone(browser);
    pages.push(control.context);
    await check('the address for clicking pairs the phone with a cookie no script reads, and shows the panel alone', async () => {
      await control.page.goto(server.control);
      await control.page.waitForSelector('body[data-ready=true]', { timeout: 30000 });
      expect(control.page.url() === server.base + 'screen', `landed on ${control.page.url()}: the key out of the address bar`);
      const cookies = await control.page.cookies();
      const port = new URL(server.base).port;
      expect(cookies.length === 1, JSON.stringify(cookies));
      const [cookie] = cookies;
      expect(cookie.name === `gaugehost-${port}` && /^[0-9a-f]{64}$/.test(cookie.value), JSON.stringify(cookie));
      expect(cookie.httpOnly && cookie.sameSite === 'Strict' && cookie.session && cookie.path === '/', JSON.stringify(cookie));
      expect(await control.page.evaluate(() => document.cookie) === '', 'the cookie is hidden from scripts');
      expect(await control.page.evaluate(() => window.gaugehost.access) === 'control', 'the page knows it may click');
      // Over plain http to another host the browser offers no wake lock; the page says so.
      expect(await control.page.evaluate(() => window.gaugehost.wakeLock) === 'not offered', 'no wake lock over http');
      const size = await control.page.evaluate(() => [document.getElementById('panel').width, document.getElementById('panel').height]);
      expect(size[0] === PanelSize[0] && size[1] === PanelSize[1], `picture ${size}`);
    });

    await check('the panel fits the phone upright and on its side, nothing scrolls, selects or zooms', async () => {
      const upright = await until(async () => { const l = await layout(control.page); return fits(l) && l; }, 'fitted upright');
      expect(upright.width >= Portrait.width - 1, `upright the panel spans the width: ${JSON.stringify(upright)}`);
      await control.page.screenshot({ path: path.join(args.out, 'screen-portrait.png') });
      await control.page.setViewport(Landscape);
      const side = await until(async () => { const l = await layout(control.page); return fits(l) && l.innerWidth === Landscape.width && l; },
        'fitted on its side');
      expect(side.height >= Landscape.height - 1, `on its side the panel spans the height: ${JSON.stringify(side)}`);
      await control.page.screenshot({ path: path.join(args.out, 'screen-landscape.png') });
      const style = await control.page.evaluate(() => {
        const s = getComputedStyle(document.body);
        return { touch: s.touchAction, select: s.userSelect, overflow: s.overflow,
          viewport: document.querySelector('meta[name=viewport]').content };
      });
      expect(style.touch === 'none' && style.select === 'none' && style.overflow === 'hidden', JSON.stringify(style));
      expect(/user-scalable=no/.test(style.viewport) && /maximum-scale=1/.test(style.viewport), style.viewport);
      await control.page.setViewport(Portrait);
      await until(async () => fits(await layout(control.page)) && (await layout(control.page)).innerWidth === Portrait.width, 'upright again');
    });

    await check('a tap on MSTR flips its lamp', async () => {
      const before = await mstrIn(control.page);
      await tapPanel(control.page, ...Mstr);
      await until(async () => (await mstrIn(control.page)) === 1 - before, `mstr from ${before} flipped`);
      const shown = await control.page.evaluate(() => window.gaugehost);
      expect(shown.taps === 1 && shown.refused === 0, JSON.stringify(shown));
    });

    await check('a view-only screen sees the panel, and its tap changes nothing', async () => {
      const viewer = await phone(browser);
      pages.push(viewer.context);
      await viewer.page.goto(server.view);
      await viewer.page.waitForSelector('body[data-ready=true]', { timeout: 30000 });
      expect(await viewer.page.evaluate(() => window.gaugehost.access) === 'view', 'the page knows it is view-only');
      const before = await mstrIn(viewer.page);
      await tapPanel(viewer.page, ...Mstr);
      await until(() => viewer.page.$eval('#note', (n) => !n.hidden && /view the panel only/.test(n.textContent)), 'the note');
      // The server refuses what a view-only page would send, whatever the page does.
      const refused = await viewer.page.evaluate(async (x, y) => {
        const token = document.querySelector('meta[name="gaugehost-token"]').content;
        const r = await fetch('/api/click', { method: 'POST', headers: { 'X-Gaugehost-Token': token }, body: `${x},${y}` });
        return [r.status, await r.text()];
      }, ...Mstr);
      expect(refused[0] === 403 && /view the panel only/.test(refused[1]), JSON.stringify(refused));
      // Frames go on (so a click would have been played by now), and the lamp has not moved.
      const frame = (await statusIn(viewer.page)).frame;
      await until(async () => (await statusIn(viewer.page)).frame > frame + 10, 'frames go on');
      expect(await mstrIn(viewer.page) === before, `mstr moved from ${before}`);
      expect(await viewer.page.evaluate(() => window.gaugehost.taps) === 0, 'no tap sent');
      expect(viewer.errors.length === 0 && control.errors.length === 0, `page errors: ${viewer.errors} ${control.errors}`);
    });
  } finally {
    for (const context of pages) await context.close().catch(() => {});
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

async function loopbackServer(browser, log) {
  const folder = moduleFolder(args.dist);
  await check('on loopback nothing changes: the screen page without pairing, no cookie', async () => {
    const server = await startServer(args.host, ['--dir', folder, '--timeout', '20'], log);
    const { context, page } = await phone(browser);
    try {
      const response = await page.goto(server.url + 'screen');
      expect(response.status() === 200 && !response.headers()['set-cookie'], `${response.status()}`);
      await page.waitForSelector('body[data-ready=true]', { timeout: 30000 });
      expect(await page.evaluate(() => window.gaugehost.access) === 'control', 'may click');
      // A page of the machine itself is a secure context: the wake lock is asked for once the
      // panel shows (headless Chromium may hold it or say why not).
      const wake = await until(() => page.evaluate(() => window.gaugehost.wakeLock !== 'not asked' && window.gaugehost.wakeLock),
        'the wake lock asked for');
      expect(wake === 'held' || wake.startsWith('refused: '), `wake lock ${wake}`);
      expect((await page.cookies()).length === 0, 'no cookie');
      const before = (await (await fetch(`${server.url}api/status`)).json()).tokens.mstr;
      await tapPanel(page, ...Mstr);
      await until(async () => (await (await fetch(`${server.url}api/status`)).json()).tokens.mstr === 1 - before, 'a tap flips MSTR');
    } finally {
      await context.close();
      await server.stop();
    }
  });
  await check('the keys are refused as options of a loopback server', async () => {
    for (const option of ['--secret', '--view-secret']) {
      const child = spawn(args.host, ['serve', '--dir', folder, '--port', '0', option, 'abcdefghijklmnopq'], { stdio: ['ignore', 'pipe', 'pipe'] });
      let err = '';
      child.stderr.on('data', (chunk) => { err += chunk; });
      const code = await new Promise((done) => {
        const timer = setTimeout(() => { child.kill('SIGKILL'); done('still running after 30 s'); }, 30000);
        child.once('exit', (status) => { clearTimeout(timer); done(status); });
      });
      expect(code === 2 && /beyond loopback/.test(err), `${option}: exit ${code}: ${err}`);
    }
  });
  fs.rmSync(folder, { recursive: true, force: true });
}

const puppeteer = await loadPuppeteer();
fs.mkdirSync(args.out, { recursive: true });
const log = fs.createWriteStream(path.join(args.out, 'screen-test.log'));
const { browser, close } = await launchBrowser(puppeteer);
try {
  await pairedServer(browser, log);
  await loopbackServer(browser, log);
} catch (e) {
  checks.failed += 1;
  console.log(`FAIL ${e.stack || e}`);
} finally {
  await close();
  log.end();
  await sleep(0);
}
report();
