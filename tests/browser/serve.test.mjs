// `gaugehost serve` in headless Chromium: the page loads and shows the panel drawn live; the
// radar altimeter's slider at 100 ft turns its needle to 9 o'clock in the page's picture; a
// click on the MSTR lamp shows its key event and, through the panel's switch, lights the lamp;
// hostile requests (paths outside the assets, a value that is no number, cross-origin posts from
// another page in the same browser, posts without the page's token, foreign Host names, large
// bodies) are refused with a 4xx and the page works on; the JSON state; a flight script played
// and paused. Then a panel with two copies of brokentest, switched by a token from the page to
// crash and to hang during an update: each is named on the page and taken off, the others keep
// updating with what they hold (the LIGHTS panel's FLARE lamp, which only its module keeps);
// the button by the fault loads the crashed gauge again, and it follows its tokens.
//
// node serve.test.mjs --host GAUGEHOST --dist DIR --fault-gauges DIR --out DIR [--flight FILE]
// Writes serve.png (the page mid-flight) into --out, and also to $GAUGEHOST_SCREENSHOT if set.
// Exit status 77 where Chromium is missing.
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import {
  check, checks, chromiumPath, commandLine, expect, launchBrowser, loadPuppeteer, meanColour, moduleFolder,
  rawRequest, rayWhiteness, report, sleep, startServer, until,
} from './serve_helpers.mjs';

const args = commandLine();
if (!fs.existsSync(chromiumPath)) {
  console.log(`skipped: ${chromiumPath} is not installed (scripts/install-deps.sh installs Debian's chromium)`);
  process.exit(77);
}
for (const needed of ['host', 'dist', 'fault-gauges', 'out']) {
  if (!args[needed]) {
    console.error(`usage: node serve.test.mjs --host GAUGEHOST --dist DIR --fault-gauges DIR --out DIR [--flight FILE]`);
    process.exit(2);
  }
}

// The built-in panel: the radar altimeter at (24, 24), 0.85 of its size, its needle turning about
// gauge pixel (251, 254); the LIGHTS panel at (483, 495) at half size, MSTR's button at (76, 211).
const Pivot = [24 + 251 * 0.85, 24 + 254 * 0.85].map(Math.round);
const Mstr = [483 + 76 / 2, 495 + 211 / 2].map(Math.round);
// FLARE's button, the middle of its box (276, 288, 76 x 72), on the same half-size LIGHTS panel.
const Flare = [483 + 314 / 2, 495 + 324 / 2].map(Math.round);
const Clock = { twelve: 0, three: 90, six: 180, nine: 270 };

const near = (value, expected) => Math.abs(value - expected) < 1e-9 * Math.max(1, Math.abs(expected));

// The needle's direction in the page's picture: the clock position whose ray is whitest, with
// every other ray well below it.
async function needleAt(page) {
  const white = await rayWhiteness(page, Pivot[0], Pivot[1], Object.values(Clock));
  const [best, score] = Object.entries(white).sort((a, b) => b[1] - a[1])[0];
  const next = Object.values(white).sort((a, b) => b - a)[1];
  const name = Object.keys(Clock).find((k) => String(Clock[k]) === best);
  return score > 0.6 && next < score - 0.4 ? name : `unclear ${JSON.stringify(white)}`;
}

async function setSlider(page, name, value) {
  await page.evaluate((name, value) => {
    window.gaugehost.latency = null;
    const slider = document.getElementById(`token-${name}`);
    slider.value = String(value);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, name, value);
  await until(() => page.evaluate(() => window.gaugehost.latency !== null), `a picture after ${name}=${value}`);
}

async function typeInto(page, label, text) {
  const box = await page.$(`input[aria-label="${label}"]`);
  expect(box, `no box ${label}`);
  await box.click({ clickCount: 3 });
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function clickPanel(page, x, y) {
  const box = await (await page.$('#panel')).boundingBox();
  const size = await page.evaluate(() => [document.getElementById('panel').width, document.getElementById('panel').height]);
  await page.mouse.click(box.x + (x + 0.5) * box.width / size[0], box.y + (y + 0.5) * box.height / size[1]);
}

const frameOf = (page) => page.evaluate(() => window.gaugehost.frame);
async function framesGoOn(page) {
  const before = await frameOf(page);
  await until(async () => (await frameOf(page)) > before + 3, 'new frames');
}

const statusOf = async (url) => (await fetch(`${url}api/status`)).json();

// ---- the four-gauge panel ------------------------------------------------------------------
async function fourGaugePanel(browser, log) {
  const folder = moduleFolder(args.dist);
  // No gauge here hangs: a generous call limit, so a loaded machine's slow start is no fault.
  const serverArgs = ['--dir', folder, '--fps', '30', '--timeout', '20'];
  // The script named as a user names it, from the folder above it (examples/flight.txt): the
  // page shows the path as given.
  const scriptHome = args.flight ? path.resolve(path.dirname(args.flight), '..') : undefined;
  if (args.flight) serverArgs.push('--script', path.relative(scriptHome, args.flight));
  const server = await startServer(args.host, serverArgs, log, scriptHome);
  const page = await browser.newPage();
  await page.setViewport({ width: 1420, height: 860 });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const loaded = (await statusOf(server.url)).tokens;  // before anything is set
  try {
    // The ready event, heard from the page's first script on: a screenshot script waits for it.
    await page.evaluateOnNewDocument(() => {
      window.addEventListener('gaugehost-ready', (e) => { window.readyAt = e.detail.frame; });
    });
    await page.goto(server.url);
    await check('the page loads and shows the panel drawn live', async () => {
      expect((await page.title()).startsWith('gaugehost serve'), `title ${await page.title()}`);
      await page.waitForSelector('body[data-ready=true]', { timeout: 20000 });
      const readyAt = await page.evaluate(() => window.readyAt);
      expect(readyAt >= 1, `the ready event names the first frame drawn: ${readyAt}`);
      await until(async () => (await frameOf(page)) > 2, 'frames in the picture');
      const size = await page.evaluate(() => [document.getElementById('panel').width, document.getElementById('panel').height]);
      expect(size[0] === 882 && size[1] === 784, `picture ${size}`);
      const rows = await page.$$eval('#tokens input[type=range]', (s) => s.map((e) => e.id));
      expect(rows.length === 10 && rows.includes('token-radalt') && rows.includes('token-torque'), `sliders ${rows}`);
      // The lamps' tokens, 0 or 1 and flipped by the panel's switches, are toggles.
      const toggles = await page.$$eval('#tokens input[type=checkbox][role=switch]', (s) => s.map((e) => e.id));
      expect(toggles.length === 11 && toggles.includes('token-mstr') && toggles.includes('token-ldg'), `toggles ${toggles}`);
      expect(await page.$eval('#faults', (f) => f.hidden), 'no faults shown');
      // Under each token, the elements that read it and what it moves there.
      const readers = await page.$eval('#token-radalt', (s) => {
        let line = s.nextElementSibling;
        while (line && !line.classList.contains('readers')) line = line.nextElementSibling;
        return line?.textContent;
      });
      expect(readers === 'orvikradalt: [1] string text, [2] needle value', `radalt read by: ${readers}`);
      expect(await needleAt(page) === 'six', 'at token 0 the needle rests on the 0 mark, 6 o\'clock');
      await framesGoOn(page);
    });

    await check('a second server on the port in use is refused with a message naming the port', async () => {
      const second = spawn(args.host, ['serve', '--dir', folder, '--port', String(server.port)],
                           { stdio: ['ignore', 'pipe', 'pipe'] });
      let err = '';
      second.stderr.on('data', (chunk) => { err += chunk; });
      const code = await new Promise((done) => {
        const timer = setTimeout(() => { second.kill('SIGKILL'); done('still running after 20 s'); }, 20000);
        second.once('exit', (status) => { clearTimeout(timer); done(status); });
      });
      expect(code === 1, `exit status ${code}: ${err}`);
      expect(err.includes(`port ${server.port}`), `the message names the port: ${err}`);
      // The first server still answers every request.
      const status = await statusOf(server.url);
      expect(typeof status.frame === 'number', 'the first server answers');
    });

    await check('the radar altimeter slider at 100 ft turns its needle to 9 o\'clock', async () => {
      await setSlider(page, 'radalt', 100);
      await until(async () => (await needleAt(page)) === 'nine', `needle at nine: ${await needleAt(page)}`);
      const box = await page.$eval('input[aria-label="radalt value"]', (b) => b.value);
      expect(box === '100', `the number box follows the slider: ${box}`);
    });

    await check('the number boxes show a value whole and say why one cannot be sent', async () => {
      const radalt = async () => (await statusOf(server.url)).tokens.radalt;
      const boxText = () => page.$eval('input[aria-label="torque value"]', (b) => b.value);
      await typeInto(page, 'torque value', '100.0366');
      await until(async () => near((await statusOf(server.url)).tokens.torque, 100.0366), 'torque sent');
      await page.click('#get-state');  // away from the box, so the server's value shows in it
      await sleep(600);
      expect(await boxText() === '100.0366', `the box shows every digit: ${await boxText()}`);
      const wide = await page.$eval('input[aria-label="torque value"]', (b) => b.scrollWidth <= b.clientWidth);
      expect(wide, 'the value fits its box');
      const cases = [['1e999', /too large/], ['12abc', /not a number/]];
      for (const [text, why] of cases) {
        await typeInto(page, 'radalt value', text);
        const note = await until(async () => {
          const t = await page.$eval('#token-note', (n) => (n.hidden ? '' : n.textContent));
          return why.test(t) ? t : null;
        }, `a reason for ${text}`);
        expect(note.startsWith('radalt: '), note);
        expect(near(await radalt(), 100), `${text} left the altitude at 100: ${await radalt()}`);
      }
      await typeInto(page, 'radalt value', '100');
      await until(async () => page.$eval('#token-note', (n) => n.hidden), 'the reason gone with a good value');
    });

    await check('a click on the MSTR lamp shows its key event and the switch lights the lamp', async () => {
      const before = await meanColour(page, ...Mstr);
      expect(before[1] < 120, `MSTR unlit at first: ${before}`);
      await clickPanel(page, ...Mstr);
      const text = await until(() => page.$eval('#events', (list) => list.textContent), 'a key event listed');
      expect(/key event 66241 \(value 0\) from orvikpwrlts → switch: token 364 \(mstr\) = 1/.test(text), text);
      await until(async () => {
        const [r, g, b] = await meanColour(page, ...Mstr);
        return g > 180 && g > r + 60 && g > b + 60;
      }, 'MSTR lit green in the picture');
      const status = await statusOf(server.url);
      expect(status.tokens.mstr === 1, `mstr ${status.tokens.mstr}`);
      await until(() => page.$eval('#token-mstr', (t) => t.checked), 'the MSTR toggle follows its lamp');
    });

    await check('the LDG toggle sets its token and lights its lamp', async () => {
      await page.click('#token-ldg');
      await until(async () => (await statusOf(server.url)).tokens.ldg === 1, 'ldg on');
      await page.click('#token-ldg');
      await until(async () => (await statusOf(server.url)).tokens.ldg === 0, 'ldg off again');
    });

    const token = await page.$eval('meta[name="gaugehost-token"]', (m) => m.content);
    const host = `127.0.0.1:${server.port}`;
    const post = (body, headers = {}) => rawRequest(server.port,
      `POST /api/set HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\nContent-Type: text/plain\r\n` +
      Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('') +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    const reload = (body, headers = {}) => rawRequest(server.port,
      `POST /api/reload HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\nContent-Type: text/plain\r\n` +
      Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('') +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    await check('hostile requests are refused with a 4xx and a reason (and the icon is served)', async () => {
      const cases = [
        ['a path above the assets', () => rawRequest(server.port, `GET /../../etc/passwd HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`), 404],
        ['an encoded path above the assets', () => rawRequest(server.port, `GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`), 404],
        ['encoded slashes', () => rawRequest(server.port, `GET /..%2f..%2fetc%2fpasswd HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`), 404],
        ['a source file by name', () => rawRequest(server.port, `GET /serve.cpp HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`), 404],
        ['a value that is not a number', () => post('radalt=abc', { 'X-Gaugehost-Token': token, Origin: `http://${host}` }), 400],
        ['a name that is not a token', () => post('altitude=5', { 'X-Gaugehost-Token': token }), 400],
        ['a post without the token', () => post('radalt=900', { Origin: `http://${host}` }), 403],
        ['a post with a wrong token', () => post('radalt=900', { 'X-Gaugehost-Token': '0'.repeat(32) }), 403],
        ['a post from another origin', () => post('radalt=900', { 'X-Gaugehost-Token': token, Origin: 'http://evil.example' }), 403],
        ['a post another site started', () => post('radalt=900', { 'X-Gaugehost-Token': token, 'Sec-Fetch-Site': 'cross-site' }), 403],
        ['a foreign Host name', () => rawRequest(server.port, `GET / HTTP/1.1\r\nHost: evil.example:${server.port}\r\nConnection: close\r\n\r\n`), 403],
        ['a body larger than 4 KiB', () => post(`radalt=${'1'.repeat(10000)}`, { 'X-Gaugehost-Token': token }), 413],
        ['a method not served', () => rawRequest(server.port, `DELETE /api/set HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`), 405],
        ['a frame number that is not a number', () => rawRequest(server.port, `GET /api/frame?after=x HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`), 400],
        ['a reload of a gauge that runs', () => reload('orvikstab', { 'X-Gaugehost-Token': token, Origin: `http://${host}` }), 400],
        ['a reload of a gauge the panel does not have', () => reload('orvikgone', { 'X-Gaugehost-Token': token }), 400],
        ['a reload without the token', () => reload('orvikstab'), 403],
        ['a reload from another origin', () => reload('orvikstab', { 'X-Gaugehost-Token': token, Origin: 'http://evil.example' }), 403],
        ['a reload body larger than 4 KiB', () => reload('o'.repeat(5000), { 'X-Gaugehost-Token': token }), 413],
        ['the icon by its old name', () => rawRequest(server.port, `GET /favicon.ico HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`), 200],
        ['a click outside the panel', () => rawRequest(server.port, `POST /api/click HTTP/1.1\r\nHost: ${host}\r\nX-Gaugehost-Token: ${token}\r\nConnection: close\r\nContent-Length: 7\r\n\r\n900,900`), 400],
      ];
      const wrong = [];
      for (const [name, send, status] of cases) {
        const answer = await send();
        const refused = status >= 400 && status !== 405 && status !== 413;
        if (answer.status !== status || answer.body.includes('root:') || (refused && !answer.body.startsWith('gaugehost: ')) ||
            (status === 200 && !answer.body.includes('<svg'))) {
          wrong.push(`${name}: ${answer.status} ${answer.body.slice(0, 80)}`);
        }
      }
      expect(wrong.length === 0, wrong.join('\n     '));
      const status = await statusOf(server.url);
      expect(near(status.tokens.radalt, 100), 'no refused request changed the altitude');
      expect(status.gauges.every((g) => g.status === 'running'), `a refused reload left the gauges: ${JSON.stringify(status.gauges)}`);
    });

    await check('another page in the same browser cannot drive the panel', async () => {
      // A page of another origin (another port on this machine) that tries every way a page can
      // post without the server's consent: fetch without and with the token header, and a form.
      const attacker = http.createServer((req, res) => {
        res.setHeader('Content-Type', 'text/html');
        res.end(`<!doctype html><body><form id=f method=post enctype=text/plain action="${server.url}api/set">
          <input name="radalt" value="1400"></form><script>
          const results = [];
          fetch('${server.url}api/set', {method: 'POST', mode: 'no-cors', body: 'radalt=1300'})
            .then(() => results.push('no-cors sent'), (e) => results.push('no-cors ' + e));
          fetch('${server.url}api/set', {method: 'POST', headers: {'X-Gaugehost-Token': 'guess'}, body: 'radalt=1200'})
            .then((r) => results.push('read ' + r.status), (e) => results.push('blocked'));
          fetch('${server.url}').then((r) => r.text()).then((t) => results.push('page read'), () => results.push('page blocked'));
          window.results = results;
          setTimeout(() => document.getElementById('f').submit(), 500);
          </script></body>`);
      });
      await new Promise((done) => attacker.listen(0, '127.0.0.1', done));
      const evil = await browser.newPage();
      try {
        await evil.goto(`http://127.0.0.1:${attacker.address().port}/`);
        await sleep(1500);
        const status = await statusOf(server.url);
        expect(near(status.tokens.radalt, 100), `the altitude moved to ${status.tokens.radalt}`);
      } finally {
        await evil.close();
        attacker.close();
      }
    });

    await check('after all that the page still works: 200 ft turns the needle to 12 o\'clock', async () => {
      await setSlider(page, 'radalt', 200);
      await until(async () => (await needleAt(page)) === 'twelve', `needle at twelve: ${await needleAt(page)}`);
    });

    await check('the JSON state on demand', async () => {
      await page.click('#get-state');
      const text = await until(async () => {
        const t = await page.$eval('#state', (s) => s.textContent);
        return t.includes('"gauges"') ? t : null;
      }, 'the state shown');
      const state = JSON.parse(text);
      expect(state.gauges.map((g) => g.gauge).join() === 'orvikradalt,orviktq,orvikpwrlts,orvikstab', text.slice(0, 200));
      expect(near(state.tokens.radalt, 200) && state.tokens.mstr === 1, JSON.stringify(state.tokens));
      expect(state.gauges[0].elements[1].text === '0200', `readout ${state.gauges[0].elements[1].text}`);
    });

    await check('the frame rates are shown', async () => {
      // The page draws only the frames that changed; the panel updates at --fps.
      const drawn = await page.$eval('#fps', (e) => e.textContent);
      const panel = await page.$eval('#server-fps', (e) => e.textContent);
      expect(/^\d+\/s$/.test(drawn) && /^\d+\/s$/.test(panel) && parseInt(panel, 10) > 0, `drawn ${drawn}, panel ${panel}`);
    });

    await check('the page is sent only what changed, and adds it up to the panel\'s whole picture', async () => {
      const before = (await statusOf(server.url)).frame;
      await setSlider(page, 'radalt', 150);
      // What changed since: the altimeter's needle and readout, inside its place (24, 24, 435 x 435).
      const response = await fetch(`${server.url}api/frame?after=${before}`);
      expect(response.status === 200 && response.headers.get('X-Panel') === '882,784', `answer ${response.status}`);
      const areas = response.headers.get('X-Areas').split(';').map((a) => a.split(',').map(Number));
      const bytes = (await response.arrayBuffer()).byteLength;
      expect(areas.every(([x, y, w, h]) => x >= 24 && y >= 24 && x + w <= 24 + 435 && y + h <= 24 + 435) &&
        areas.reduce((sum, [, , w, h]) => sum + w * h, 0) < 435 * 435 / 2 &&
        areas.reduce((sum, [, , w, h]) => sum + w * h * 4, 0) === bytes,
        `the rectangles sent ${JSON.stringify(areas)}, ${bytes} bytes`);
      // The picture the page built from the rectangles it was sent, against the whole picture.
      const differing = () => page.evaluate(async () => {
        const a = new Uint8Array(await (await fetch('/api/frame?after=0')).arrayBuffer());
        const canvas = document.getElementById('panel');
        const b = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        if (a.length !== b.length) return -1;
        let n = 0;
        for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) n += 1;
        return n;
      });
      let last;
      await until(async () => (last = await differing()) === 0, 'the page\'s picture as the whole one', 5000)
        .catch(() => { throw new Error(`${last} bytes differ from the whole picture`); });
    });

    if (args.flight) {
      const playTo = async (frame) => {
        // The page enables Play once its status shows the flight paused.
        await until(() => page.$eval('#play', (b) => !b.disabled), 'Play enabled');
        await page.click('#play');
        await until(async () => (await statusOf(server.url)).script.frame >= frame, `the flight at frame ${frame}`, 120000);
        await page.click('#pause');
        await until(async () => !(await statusOf(server.url)).script.playing, 'paused');
      };
      const flare = () => meanColour(page, ...Flare);
      const differs = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) > 90;
      let first;
      await check('a flight starts from the panel as loaded, whatever was clicked before Play', async () => {
        expect(await page.$eval('#script-name', (e) => e.textContent) === 'examples/flight.txt (410 frames)',
          `the script as named: ${await page.$eval('#script-name', (e) => e.textContent)}`);
        // MSTR is on from the click above; FLARE's lamp lit by the module's own counter.
        const unlit = await flare();
        await clickPanel(page, ...Flare);
        await until(async () => differs(await flare(), unlit), 'FLARE lit');
        await playTo(12);  // the lights switched on one after the other
        first = await statusOf(server.url);
        const t = first.tokens;
        expect(t.mstr === 1 && t.avnc === 1 && t.pump === 1 && t.ldg === 0 && t.stab < 40,
          `the script's clicks through the switches, from every lamp off: ${JSON.stringify(t)}`);
        expect(!differs(await flare(), unlit), `FLARE out: its gauge started over (${await flare()} against ${unlit})`);
        const at = first.script.frame;
        await sleep(500);
        expect((await statusOf(server.url)).script.frame === at, 'frames stop while paused');
        await framesGoOn(page);  // the panel itself goes on updating
      });

      await check('Rewind puts the panel back as loaded, and the flight plays again the same', async () => {
        await clickPanel(page, ...Mstr);  // MSTR off, by hand, before rewinding
        await page.click('#rewind');
        await until(async () => (await statusOf(server.url)).script.frame === 0, 'the flight at its start');
        const status = await statusOf(server.url);
        expect(JSON.stringify(status.tokens) === JSON.stringify(loaded),
          `every token as loaded: ${JSON.stringify(status.tokens)} against ${JSON.stringify(loaded)}`);
        await until(() => page.$$eval('#events li', (l) => l.length === 1 && l[0].classList.contains('note') &&
          /counted from 1 again/.test(l[0].textContent)), 'no key events after rewinding, and a word why');
        await playTo(12);
        // Where the pause lands differs by a frame or two; the lamps the first ten frames switched
        // on are on again (a flight replayed over the lamps it left would switch them off).
        const again = (await statusOf(server.url)).tokens;
        expect(['mstr', 'avnc', 'pump'].every((lamp) => again[lamp] === 1 && first.tokens[lamp] === 1),
          `the same lamps on: ${JSON.stringify(again)} against ${JSON.stringify(first.tokens)}`);
        const listed = await page.$$eval('#events li:not(.note)', (l) => l.map((e) => e.textContent));
        expect(listed.length > 0 && listed.every((e) => !e.includes('66579')), `the flight's key events only: ${listed}`);
        // The picture for the README: on, in the climb through 200 ft.
        if (process.env.GAUGEHOST_SCREENSHOT) await playTo(185);
        await sleep(500);
        const shot = path.join(args.out, 'serve.png');
        await page.screenshot({ path: shot });
        if (process.env.GAUGEHOST_SCREENSHOT) fs.copyFileSync(shot, process.env.GAUGEHOST_SCREENSHOT);
      });
    }
    await check('no script errors in the page', async () => expect(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await page.close();
    const code = await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
    await check('the server ends cleanly on SIGTERM', async () => expect(code === 0, `exit ${code}`));
  }
}

// ---- a panel with gauges that crash and hang ----------------------------------------------
async function faultyPanel(browser, log) {
  const folder = moduleFolder(args.dist, [
    path.join(args['fault-gauges'], 'brokentest_crash.so'), path.join(args['fault-gauges'], 'brokentest_hang.so')]);
  const panelFile = path.join(folder, 'faults.cfg');
  fs.writeFileSync(panelFile, [
    '[Window00]', 'size_mm=1000,784',
    'gauge00=orvikradalt!orvikradalt, 24, 24, 435.2, 435.2',
    'gauge01=orviktq!orviktq, 520, 24',
    'gauge02=orvikpwrlts!orvikpwrlts, 483, 495, 375, 264',
    'gauge03=orvikstab!orvikstab, 77, 519',
    'gauge04=brokentest_crash!brokentest, 880, 40, 96, 72',
    'gauge05=brokentest_hang!brokenhang, 880, 200, 96, 72',
    '[Tokens]', 'radalt = 614, 0.30478512648582746, 1.6763181956720512, ft, 0, 2000', ''].join('\n'));
  // The hanging gauge is stopped after --timeout; 3 s leaves the healthy gauges of a sanitized or
  // emulated build on a busy machine time enough for any update.
  const server = await startServer(args.host, ['--panel', panelFile, '--dir', folder, '--timeout', '3'], log);
  const page = await browser.newPage();
  await page.setViewport({ width: 1500, height: 900 });
  try {
    await page.goto(server.url);
    await check('a panel with test gauges loads; their tokens are listed by number', async () => {
      await until(async () => (await frameOf(page)) > 2, 'frames');
      const unnamed = await page.$$eval('#unnamed label', (l) => l.map((e) => e.textContent));
      expect(unnamed.includes('token 6') && unnamed.includes('token 7') && unnamed.includes('token 156'), unnamed.join());
      expect(await page.$eval('#faults', (f) => f.hidden), 'no faults yet');
    });

    // FLARE's lamp shows a counter the lights panel's module keeps itself: only a gauge that
    // keeps running keeps it.
    const flareColour = () => meanColour(page, ...Flare);
    const differs = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) > 90;
    let unlit, lit;
    await check('a click on FLARE lights its lamp from the module\'s own counter', async () => {
      unlit = await flareColour();
      await clickPanel(page, ...Flare);
      lit = await until(async () => {
        const now = await flareColour();
        return differs(now, unlit) ? now : null;
      }, 'FLARE lit in the picture');
    });

    await check('a gauge that crashes during an update is named and taken off; the others go on with what they hold', async () => {
      await typeInto(page, 'token 6 value', '1');
      const text = await until(async () => {
        const t = await page.$eval('#faults', (f) => (f.hidden ? '' : f.textContent));
        return t.includes('brokentest') ? t : null;
      }, 'the crash reported on the page');
      expect(/brokentest: the module crashed in the value_callback of element 1 \(needle\) \(SIG[A-Z]+\)/.test(text), text);
      await until(async () => {
        const gauges = (await statusOf(server.url)).gauges;
        return gauges[4].status === 'unloaded' && gauges.filter((g) => g.status === 'running').length === 5;
      }, 'the panel without brokentest');
      expect(await page.$('#faults button[data-gauge="brokentest"]'), 'a button loads it again');
      await framesGoOn(page);
      await setSlider(page, 'radalt', 100);
      await until(async () => (await needleAt(page)) === 'nine', 'the altimeter still follows its slider');
      const [r, g, b] = await meanColour(page, 880, 60, 0);
      expect(r === 0x8a && g === 0x8f && b === 0x94, `the unloaded gauge is drawn as a box: ${[r, g, b]}`);
      expect(!differs(await flareColour(), lit), `FLARE still lit: ${await flareColour()} (lit ${lit})`);
      // The lights panel's runner is the one it had: its counter steps back and its key event comes.
      await clickPanel(page, ...Flare);
      await until(async () => !differs(await flareColour(), unlit), 'FLARE out after a second click');
      await until(() => page.$eval('#events', (list) => /key event 66579 .* from orvikpwrlts/.test(list.textContent)),
        'FLARE\'s key event listed');
    });

    await check('a gauge that hangs during an update is stopped after the time limit; the others go on', async () => {
      await typeInto(page, 'token 6 value', '2');
      const text = await until(async () => {
        const t = await page.$eval('#faults', (f) => f.textContent);
        return t.includes('brokenhang') ? t : null;
      }, 'the hang reported on the page');
      expect(/brokenhang: the module did not return from the value_callback of element 1 \(needle\) within 3 s: stopped/.test(text), text);
      await framesGoOn(page);
      await setSlider(page, 'radalt', 200);
      await until(async () => (await needleAt(page)) === 'twelve', 'the altimeter still follows its slider');
      const status = await statusOf(server.url);
      expect(status.gauges.slice(0, 4).every((g) => g.status === 'running') && status.gauges[5].status === 'unloaded',
        JSON.stringify(status.gauges));
    });

    await check('the button by a fault loads the gauge again, from the tokens as they stand, and it follows them', async () => {
      const stateOf = async (name) => (await (await fetch(`${server.url}api/state`)).json()).gauges.find((g) => g.gauge === name);
      await page.click('#faults button[data-gauge="brokentest"]');
      await until(async () => (await statusOf(server.url)).gauges[4].status === 'running', 'brokentest running again');
      await until(async () => !(await page.$eval('#faults', (f) => f.textContent)).includes('brokentest:'), 'its fault gone from the page');
      expect((await statusOf(server.url)).gauges[5].status === 'unloaded', 'the other dropped gauge stays off');
      const fresh = await stateOf('brokentest');
      expect(fresh && fresh.elements[1].value === 2, `its needle on token 6 as it stands (2): ${JSON.stringify(fresh)}`);
      await typeInto(page, 'token 7 value', '42');
      await typeInto(page, 'token 6 value', '0.5');
      await until(async () => {
        const st = await stateOf('brokentest');
        return st && st.elements[1].value === 0.5 && st.elements[2].text === '42';
      }, 'its needle and readout follow tokens 6 and 7');
      const [r, g, b] = await meanColour(page, 880, 60, 0);
      expect(!(r === 0x8a && g === 0x8f && b === 0x94), 'drawn again, not as a box');
    });
  } finally {
    await page.close();
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// ---- a server held by slow and idle clients ------------------------------------------------
// 200 connections that say nothing and 40 that send a request a byte every 2 s, all from
// 127.0.0.1 as the page is: the page and /api/status still answer within a second, the page's
// long polls for frames go on, and every slow client is closed by its request's deadline (5 s from
// its first byte), the idle ones by their idle time or to make room.
async function crowdedServer(browser, log) {
  const folder = moduleFolder(args.dist);
  const server = await startServer(args.host, ['--dir', folder], log);
  const request = 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + 'x'.repeat(64) + '\r\n\r\n';
  const opened = [];
  const connect = (onConnect) => new Promise((resolve) => {
    const entry = { closedAt: null, connectedAt: null, firstByteAt: null, timer: null };
    entry.socket = net.connect(server.port, '127.0.0.1', () => {
      entry.connectedAt = Date.now();
      onConnect(entry);
      resolve(entry);
    });
    entry.socket.on('error', () => {});
    entry.socket.resume();  // reads what the server says (a 503), so its close is seen
    entry.socket.on('close', () => { entry.closedAt = Date.now(); clearInterval(entry.timer); resolve(entry); });
    opened.push(entry);
  });
  const slowly = (entry) => {
    let sent = 0;
    const send = () => { if (sent < request.length && !entry.closedAt) entry.socket.write(request[sent++]); };
    entry.firstByteAt = Date.now();
    send();
    entry.timer = setInterval(send, 2000);
  };
  const page = await browser.newPage();
  try {
    // Measured against a panel that is up: its gauges load first.
    await until(async () => (await statusOf(server.url)).frame > 0, 'the first frame', 60000);
    const idle = await Promise.all(Array.from({ length: 200 }, () => connect(() => {})));
    const slow = await Promise.all(Array.from({ length: 40 }, () => connect(slowly)));
    await sleep(300);

    await check('held by 200 idle and 40 slow clients, /api/status and the page answer within a second', async () => {
      let start = Date.now();
      const status = await fetch(`${server.url}api/status`);
      expect(status.status === 200 && (await status.json()).frame >= 0, `status ${status.status}`);
      expect(Date.now() - start < 1000, `/api/status took ${Date.now() - start} ms`);
      start = Date.now();
      await page.goto(server.url);
      await until(async () => (await frameOf(page)) > 0, 'a picture in the page', 1000);
      expect(Date.now() - start < 1000, `the page and its picture took ${Date.now() - start} ms`);
      expect(slow.some((s) => !s.closedAt), 'a slow client still holds its socket');
    });

    await check('the page\'s long polls for frames go on while slow clients hold sockets', async () => {
      await framesGoOn(page);
      const { frame } = await statusOf(server.url);
      expect(frame > 0, `frame ${frame}`);
    });

    await check('every slow client is closed by its request\'s deadline, every idle one by its idle time or to make room', async () => {
      await until(() => opened.every((e) => e.closedAt), 'every crowding connection closed', 10000);
      const late = slow.filter((s) => s.closedAt - s.firstByteAt > 6000).map((s) => s.closedAt - s.firstByteAt);
      expect(late.length === 0, `slow clients closed after ${late.join(', ')} ms`);
      // Some of them held on until the deadline itself (the rest made room for the page).
      expect(slow.some((s) => s.closedAt - s.firstByteAt > 4500), 'no slow client lasted until its deadline');
      const lateIdle = idle.filter((s) => s.closedAt - s.connectedAt > 6000).length;
      expect(lateIdle === 0, `${lateIdle} idle connections open after 6 s`);
    });
  } finally {
    for (const e of opened) { clearInterval(e.timer); e.socket.destroy(); }
    await page.close();
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// ---- serve --watch: a rebuilt module and an edited panel file, loaded again --------------------
async function watchedPanel(browser, log) {
  const folder = moduleFolder(args.dist);
  const panelFile = path.join(folder, 'watched.cfg');
  const layout = (x) => ['[Window00]', 'size_mm=600,300', `gauge00=orvikstab!orvikstab, ${x}, 10`,
    '[Tokens]', 'stab = 61, -3.75, 150, deg, 0, 40', ''].join('\n');
  fs.writeFileSync(panelFile, layout(10));
  const server = await startServer(args.host, ['--panel', panelFile, '--dir', folder, '--watch', '--timeout', '20'], log);
  const page = await browser.newPage();
  const stab = path.join(folder, 'orvikstab.gau');
  const original = fs.realpathSync(stab);
  const watchLine = () => page.$eval('#watch', (w) => (w.hidden ? '' : w.textContent));
  try {
    await page.goto(server.url);
    await until(async () => (await frameOf(page)) > 2, 'frames');
    await setSlider(page, 'stab', 20);
    await check('a module rebuilt into something that cannot load: the old one goes on, the page says why', async () => {
      fs.rmSync(stab);
      fs.writeFileSync(stab, 'MZ not a module');
      const text = await until(async () => {
        const t = await watchLine();
        return t.includes('could not be loaded') ? t : null;
      }, 'the failed load named on the page', 20000);
      expect(text.includes('orvikstab: the new orvikstab.gau could not be loaded') && text.includes('the one before goes on'), text);
      const status = await statusOf(server.url);
      expect(status.gauges[0].status === 'running' && near(status.tokens.stab, 20), JSON.stringify(status));
    });
    await check('a module rebuilt again is loaded within a second or two, every token kept', async () => {
      fs.rmSync(stab);
      fs.copyFileSync(original, stab);
      await until(async () => (await watchLine()).includes('orvikstab loaded again from orvikstab.gau'), 'loaded again', 20000);
      const state = await (await fetch(`${server.url}api/state`)).json();
      expect(near(state.tokens.stab, 20) && state.gauges[0].elements.some((e) => e.kind === 'needle' && e.value === 75),
        `the new gauge reads the token as it stood: ${JSON.stringify(state).slice(0, 300)}`);
    });
    await check('an edited panel file is laid out again, every token kept', async () => {
      fs.writeFileSync(panelFile, layout(200));
      await until(async () => (await watchLine()).includes('loaded again') && (await watchLine()).includes('panel file'),
        'the panel loaded again', 20000);
      await until(async () => {
        const [r, g, b] = await meanColour(page, 20, 150, 2);
        return Math.abs(r - 0x2a) < 8 && Math.abs(g - 0x2d) < 8 && Math.abs(b - 0x30) < 8;
      }, 'the old place empty');
      expect(near((await statusOf(server.url)).tokens.stab, 20), 'stab kept');
    });
    await check('a panel file loaded again is obeyed at once: its size, its new names, its warnings', async () => {
      fs.writeFileSync(panelFile, ['[Window00]', 'size_mm=800,400', 'gauge00=orvikstab!orvikstab, 200, 10',
        'gauge01=nosuch!nosuch, 900, 500', '[Tokens]', 'stab = 61, -3.75, 150, deg, 0, 40',
        'pitch = 62, 1, 0, deg, 0, 10', ''].join('\n'));
      await until(async () => page.$eval('#panel', (c) => c.width === 800 && c.height === 400), 'the larger picture', 20000);
      await until(async () => page.$('#token-pitch'), 'the new name\'s slider');
      const warnings = await until(async () => {
        const text = await page.$eval('#warnings', (w) => (w.hidden ? '' : w.textContent));
        return text.includes('lies wholly outside') ? text : null;
      }, 'the layout warnings on the page');
      expect(warnings.includes('watched.cfg:4: gauge nosuch') && warnings.includes('the panel (800 x 400 pixels)'), warnings);
      const token = await page.$eval('meta[name="gaugehost-token"]', (m) => m.content);
      const post = (api, body) => fetch(`${server.url}api/${api}`, { method: 'POST', body, headers: { 'X-Gaugehost-Token': token } });
      const click = await post('click', '700,350');
      expect(click.status === 200, `a click beyond the old size: ${click.status} ${await click.text()}`);
      const set = await post('set', 'pitch=7');
      expect(set.status === 200, `the new name: ${set.status} ${await set.text()}`);
      await until(async () => near((await statusOf(server.url)).tokens.pitch, 7), 'pitch 7');
      const outside = await post('click', '801,10');
      expect(outside.status === 400 && (await outside.text()).includes('lies outside the panel (800 x 400 pixels)'), 'outside');
    });
    await check('a click the server refuses is named on the page with its reason', async () => {
      await page.setRequestInterception(true);
      const refuse = (request) => {
        if (request.url().endsWith('/api/click')) {
          request.respond({ status: 400, contentType: 'text/plain', body: 'gaugehost: click (5, 5) lies outside the panel (4 x 4 pixels)\n' });
        } else {
          request.continue();
        }
      };
      page.on('request', refuse);
      try {
        await clickPanel(page, 5, 5);
        const text = await until(async () => {
          const t = await page.$eval('#pointer', (p) => (p.classList.contains('error') ? p.textContent : ''));
          return t || null;
        }, 'the refusal on the page');
        expect(text === 'The click at 5, 5 was refused: click (5, 5) lies outside the panel (4 x 4 pixels)', text);
      } finally {
        page.off('request', refuse);
        await page.setRequestInterception(false);
      }
      await clickPanel(page, 6, 6);
      await until(async () => (await page.$eval('#pointer', (p) => p.textContent)) === 'Clicked the panel at 6, 6.', 'a click taken');
    });
  } finally {
    await page.close();
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// ---- a panel following a simulator over UDP ----------------------------------------------
// The example for the open-source simulator (examples/flightgear): its protocol file, a line of
// tab-separated values per datagram, sent here as the simulator would.
async function simulatorPanel(browser, log) {
  if (!args.flight) return;
  const examples = path.dirname(args.flight);
  const folder = moduleFolder(args.dist);
  const server = await startServer(args.host, [
    '--dir', folder, '--panel', path.join(examples, 'flightgear', 'panel.cfg'),
    '--input', 'udp:0', '--protocol', path.join(examples, 'flightgear', 'gaugehost.xml'), '--timeout', '20'], log);
  const page = await browser.newPage();
  await page.setViewport({ width: 1420, height: 860 });
  const udp = dgram.createSocket('udp4');
  const port = Number((await statusOf(server.url)).input.source.split(':')[2]);
  // rpm eng rotor egt power fuel_l fuel_r fuel agl trim, then eleven switches and the panel lights;
  // the example reads height above the wheels, 3.4 ft below the aircraft's.
  const line = (radalt) => [2400, 89, 89, 1350, 150, 20, 19, 39, radalt + 3.4, 0.1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1]
    .join('\t') + '\n';
  const send = (text) => new Promise((done) => udp.send(Buffer.from(text), port, '127.0.0.1', done));
  const feed = async (radalt, count = 5) => {
    for (let i = 0; i < count; i += 1) {
      await send(line(radalt));
      await sleep(40);
    }
  };
  try {
    await page.goto(server.url);
    await check('the page shows the simulator as its source, waiting for data', async () => {
      await until(async () => (await frameOf(page)) > 2, 'frames');
      await until(() => page.$eval('#input-box', (b) => !b.hidden), 'the simulator box');
      const text = await page.$eval('#input-box', (b) => b.textContent);
      expect(text.includes(`udp:127.0.0.1:${port}`) && text.includes('waiting for data'), text);
    });

    await check('the simulator\'s datagrams drive the gauges: 100 ft turns the needle to 9 o\'clock', async () => {
      await feed(100);
      await until(async () => near((await statusOf(server.url)).tokens.radalt, 100), 'radalt from the simulator');
      await until(async () => (await needleAt(page)) === 'nine', `needle at nine: ${await needleAt(page)}`);
      const status = await statusOf(server.url);
      expect(status.tokens.mstr === 1 && near(status.tokens.tgt, (1350 - 32) * 5 / 9) && near(status.tokens.ng, 2400 / 27),
        `switches and conversions: ${JSON.stringify(status.tokens)}`);
      await until(() => page.$eval('#input-age', (e) => e.textContent === 'receiving'), 'receiving shown');
    });

    await check('bad datagrams are counted and shown, never fatal', async () => {
      await send('garbage\n');
      await send(line(100).replace('\n', '\t7\n'));
      await send('x'.repeat(70000).slice(0, 65000));
      await until(async () => (await statusOf(server.url)).input.bad >= 3, 'three bad');
      await until(() => page.$eval('#input-bad', (e) => /3 bad \(the last: /.test(e.textContent)), 'the bad ones on the page');
      await feed(150);
      await until(async () => near((await statusOf(server.url)).tokens.radalt, 150), 'the good ones still read');
    });

    await check('a second sender is refused and named, and its values never reach a gauge', async () => {
      const other = dgram.createSocket('udp4');
      await new Promise((done) => other.bind(0, '127.0.0.1', done));
      const from = `127.0.0.1:${other.address().port}`;
      try {
        for (let i = 0; i < 3; i += 1) {
          await new Promise((done) => other.send(Buffer.from(line(1400)), port, '127.0.0.1', done));
        }
        await until(async () => (await statusOf(server.url)).input.refused >= 3, 'three refused');
        const status = await statusOf(server.url);
        expect(status.input.refused_from === from && status.input.refused_from_count === 3,
          `refused: ${JSON.stringify(status.input)}`);
        expect(near(status.tokens.radalt, 150), `the first sender's value holds: ${status.tokens.radalt}`);
        await until(() => page.$eval('#input-refused', (e, who) => !e.hidden && e.textContent.includes(who), from),
          'the refused sender on the page');
      } finally {
        other.close();
      }
    });

    await check('a slider the page moves holds its token until given back', async () => {
      await setSlider(page, 'radalt', 200);
      await feed(100);
      await sleep(300);
      let status = await statusOf(server.url);
      expect(near(status.tokens.radalt, 200), `the page's value holds: ${status.tokens.radalt}`);
      expect(status.input.held.includes(614), `held: ${status.input.held}`);
      await until(() => page.$eval('label[for="token-radalt"]', (l) => l.classList.contains('held')), 'marked as set here');
      await page.click('#input-release');
      await until(async () => (await statusOf(server.url)).input.held.length === 0, 'given back');
      await feed(100);
      await until(async () => near((await statusOf(server.url)).tokens.radalt, 100), 'the simulator\'s value again');
    });

    await check('when the datagrams stop the page says for how long', async () => {
      await until(() => page.$eval('#input-age', (e) => /^no data for \d+ s: the link is lost/.test(e.textContent)), 'no data shown', 10000);
    });
  } finally {
    udp.close();
    await page.close();
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const puppeteer = await loadPuppeteer();
const log = fs.createWriteStream(path.join(args.out, 'serve-test.log'));
const { browser, close } = await launchBrowser(puppeteer);
try {
  await fourGaugePanel(browser, log);
  await faultyPanel(browser, log);
  await simulatorPanel(browser, log);
  await watchedPanel(browser, log);
  await crowdedServer(browser, log);
} catch (e) {
  checks.failed += 1;
  console.log(`FAIL ${e.stack || e}`);
} finally {
  await close();
  log.end();
}
report();
