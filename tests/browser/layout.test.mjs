// The layout editor of `gaugehost serve`'s page, in headless Chromium, on a copy of
// examples/panel.cfg: the stabilator dragged 100 px to the right with the mouse (the overlap it
// makes with the LIGHTS panel named in the host's words as it happens), the radar altimeter sized
// from a corner with its aspect kept and snapped to the grid, nudges with the arrow keys undone
// and redone as one step, and a save that changes only those two lines of the file, every other
// byte (the comments among them) as it was, after which the panel runs on the new layout. A file
// changed on disk since the page loaded it is not overwritten unless the builder says so at the
// question; a save without the page's token, or from a screen paired to view only, is refused. A
// gauge removed and added back from the module folder, and the panel's size, reach the file too.
//
// node layout.test.mjs --host GAUGEHOST --dist DIR --panel examples/panel.cfg --out DIR
// Writes layout.png (the edit mode) into --out. Exit status 77 where Chromium is missing.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  check, chromiumPath, commandLine, expect, launchBrowser, loadPuppeteer, moduleFolder, ownAddress, rawRequest, report,
  startPaired, startServer, until,
} from './serve_helpers.mjs';

const args = commandLine();
for (const needed of ['host', 'dist', 'panel', 'out']) {
  if (!args[needed]) {
    console.error('usage: node layout.test.mjs --host GAUGEHOST --dist DIR --panel FILE --out DIR');
    process.exit(2);
  }
}
if (!fs.existsSync(chromiumPath)) {
  console.log(`skipped: ${chromiumPath} is not installed (scripts/install-deps.sh installs Debian's chromium)`);
  process.exit(77);
}

const Background = [0x2a, 0x2d, 0x30];
const statusOf = async (url) => (await fetch(`${url}api/status`)).json();
const lines = (text) => text.split('\n');

// A panel pixel of the editor's picture, on the screen.
async function onScreen(page, x, y) {
  const box = await (await page.$('#layout')).boundingBox();
  const { width, origin } = await page.evaluate(() => ({
    width: document.getElementById('layout').width, origin: window.gaugehostLayout.origin,
  }));
  const k = box.width / width;
  return [box.x + (x + origin) * k, box.y + (y + origin) * k];
}

async function drag(page, from, to, steps = 12) {
  const [x0, y0] = await onScreen(page, ...from);
  const [x1, y1] = await onScreen(page, ...to);
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  for (let i = 1; i <= steps; i += 1) await page.mouse.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
  await page.mouse.up();
}

async function select(page, x, y, name) {
  const [sx, sy] = await onScreen(page, x, y);
  await page.mouse.click(sx, sy);
  await until(async () => (await page.$eval('#layout-name', (n) => n.textContent)).startsWith(name), `${name} selected`);
}

const fields = (page) => page.evaluate(() => ['x', 'y', 'w', 'h'].map((f) => document.getElementById(`layout-${f}`).value).join(','));
const noteOf = (page) => page.$eval('#layout-note', (n) => (n.hidden ? '' : n.textContent));

async function typeField(page, id, text) {
  await page.click(`#${id}`, { clickCount: 3 });
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function enterEditing(page) {
  await page.click('#edit-layout');
  await page.waitForSelector('#layout:not([hidden])');
  await until(() => page.$eval('#layout-modules', (s) => s.options.length > 0 && !/looking/.test(s.options[0].textContent)),
    'the modules of the folder listed', 60000);
}

// Whether a rectangle of the live picture is all the panel's plate, nothing of a gauge on it.
async function plainPlate(page, x, y, w, h) {
  return page.evaluate((x, y, w, h, plate) => {
    const data = document.getElementById('panel').getContext('2d').getImageData(x, y, w, h).data;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - plate[0]) > 2 || Math.abs(data[i + 1] - plate[1]) > 2 || Math.abs(data[i + 2] - plate[2]) > 2) return false;
    }
    return true;
  }, x, y, w, h, Background);
}

async function main() {
  const puppeteer = await loadPuppeteer();
  const { browser, close } = await launchBrowser(puppeteer);
  const log = fs.createWriteStream(path.join(args.out, 'layout-serve.log'));
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugehost-layout-'));
  const file = path.join(home, 'my-panel.cfg');
  const original = fs.readFileSync(args.panel, 'utf8');
  fs.writeFileSync(file, original);
  const folder = moduleFolder(args.dist);
  const server = await startServer(args.host, ['--panel', file, '--dir', folder, '--timeout', '20'], log);
  const page = await browser.newPage();
  await page.setViewport({ width: 1420, height: 900 });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  try {
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready=true]', { timeout: 30000 });

    await check('Edit layout shows the layout over the picture, and the folder\'s modules to add', async () => {
      await enterEditing(page);
      expect(await page.$eval('#panel', (c) => c.hidden), 'the live picture gives way to the editor\'s');
      const size = await page.$eval('#layout', (c) => [c.width, c.height]);
      expect(size[0] === 882 + 80 && size[1] === 784 + 80, `the panel with a margin around it: ${size}`);
      const options = await page.$$eval('#layout-modules option', (o) => o.map((e) => [e.textContent, e.disabled]));
      const stab = options.find(([text]) => text.startsWith('orvikstab'));
      expect(stab && stab[0] === 'orvikstab (orvikstab), 329 x 240: on the panel' && stab[1], `the stabilator listed: ${JSON.stringify(options)}`);
      // One a module, each on the panel already, which the list says first.
      expect(options.length === 5 && options[0][0] === 'all of them on the panel already',
        `the list: ${JSON.stringify(options)}`);
      await select(page, 77 + 160, 519 + 120, 'orvikstab');
      expect(await fields(page) === '77,519,,', `its numbers: ${await fields(page)}`);
      expect(await page.$eval('#layout-save', (b) => b.disabled), 'nothing to save yet');
    });

    await check('the stabilator dragged 100 px right; the overlap it makes is named as the host names it', async () => {
      await page.click('#layout-grid');  // off: the gauge lands exactly where it is dropped
      // Its picture moves with it: the editor draws the live picture's pixels at the new place.
      const before = await page.evaluate(() => {
        const d = document.getElementById('panel').getContext('2d').getImageData(77 + 30, 519 + 30, 200, 150).data;
        return Array.from(d.filter((_, i) => i % 4 !== 3));
      });
      await drag(page, [77 + 160, 519 + 120], [177 + 160, 519 + 120]);
      expect(await fields(page) === '177,519,,', `dropped at ${await fields(page)}`);
      const after = await page.evaluate((origin) => {
        const d = document.getElementById('layout').getContext('2d').getImageData(177 + 30 + origin, 519 + 30 + origin, 200, 150).data;
        return Array.from(d.filter((_, i) => i % 4 !== 3));
      }, 40);
      const differ = before.reduce((n, v, i) => n + (Math.abs(v - after[i]) > 24 ? 1 : 0), 0);
      expect(differ < before.length / 50, `the moved picture is the gauge's: ${differ} of ${before.length} values differ`);
      const warnings = await page.evaluate(() => window.gaugehostLayout.warnings());
      expect(JSON.stringify(warnings) === JSON.stringify(['gauge orvikstab is drawn over gauge orvikpwrlts (line 26) in 23 x 240 ' +
        'pixels; there only orvikstab is seen and takes the clicks']), `warnings: ${JSON.stringify(warnings)}`);
      expect(!(await page.$eval('#layout-warnings', (w) => w.hidden)), 'the warning is shown');
      await page.click('#layout-grid');
    });

    await check('the radar altimeter sized from its corner: aspect kept, the corner on the 8 px grid', async () => {
      await select(page, 200, 200, 'orvikradalt');
      await drag(page, [459, 459], [405, 411]);
      expect(await fields(page) === '24,24,384,384', `sized to ${await fields(page)}`);
      // Free of the aspect with Shift held.
      await page.keyboard.down('Shift');
      await drag(page, [408, 408], [302, 409]);
      await page.keyboard.up('Shift');
      expect(await fields(page) === '24,24,280,384', `free: ${await fields(page)}`);
      await page.keyboard.down('Control');
      await page.keyboard.press('z');
      await page.keyboard.up('Control');
      expect(await fields(page) === '24,24,384,384', `undone: ${await fields(page)}`);
    });

    await check('arrow keys nudge by 1 and 10 px, and a run of nudges is one step of Undo and Redo', async () => {
      await select(page, 177 + 100, 519 + 120, 'orvikstab');
      await page.keyboard.down('Shift');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.up('Shift');
      await page.keyboard.press('ArrowLeft');
      expect(await fields(page) === '176,529,,', `nudged to ${await fields(page)}`);
      await page.click('#layout-undo');
      expect(await fields(page) === '177,519,,', `undone to ${await fields(page)}`);
      await page.keyboard.down('Control');
      await page.keyboard.down('Shift');
      await page.keyboard.press('z');
      await page.keyboard.up('Shift');
      await page.keyboard.up('Control');
      expect(await fields(page) === '176,529,,', `redone to ${await fields(page)}`);
      await page.keyboard.down('Control');
      await page.keyboard.press('z');
      await page.keyboard.up('Control');
      expect(await fields(page) === '177,519,,', `undone again to ${await fields(page)}`);
    });

    await page.screenshot({ path: path.join(args.out, 'layout.png') });

    await check('Save changes only the two lines in the file; the panel then runs on it', async () => {
      const config = (await statusOf(server.url)).config;
      await page.click('#layout-save');
      await until(async () => /^Saved into/.test(await noteOf(page)), `saved: ${await noteOf(page)}`);
      const was = lines(original), now = lines(fs.readFileSync(file, 'utf8'));
      expect(now.length === was.length, `${now.length} lines for ${was.length}`);
      const changed = was.map((line, i) => [line, now[i]]).filter(([a, b]) => a !== b);
      expect(JSON.stringify(changed) === JSON.stringify([
        ['gauge00=orvikradalt!orvikradalt, 24, 24, 435.2, 435.2', 'gauge00=orvikradalt!orvikradalt, 24, 24, 384, 384'],
        ['gauge03=orvikstab!orvikstab, 77, 519', 'gauge03=orvikstab!orvikstab, 177, 519']]), `changed: ${JSON.stringify(changed)}`);
      const status = await statusOf(server.url);
      expect(status.config === config + 1, `the configuration loaded again: ${status.config}`);
      expect(status.gauges.every((g) => g.status === 'running'), JSON.stringify(status.gauges));
      expect(status.warnings.some((w) => w.endsWith(':27: gauge orvikstab is drawn over gauge orvikpwrlts (line 26) in 23 x 240 ' +
        'pixels; there only orvikstab is seen and takes the clicks')), `the host says it too: ${JSON.stringify(status.warnings)}`);
      expect(await page.$eval('#layout-save', (b) => b.disabled), 'nothing left to save');
      await page.click('#edit-layout');
      // The live picture: the plate where the stabilator's left part and the altimeter's right were.
      await until(() => plainPlate(page, 80, 530, 90, 220), 'nothing left at the stabilator\'s old place');
      await until(() => plainPlate(page, 415, 150, 40, 100), 'nothing left at the altimeter\'s old right edge');
      expect(!(await plainPlate(page, 420, 560, 50, 100)), 'the stabilator at its new place');
    });

    await check('a file changed on disk since it was loaded is overwritten only when the builder says so', async () => {
      await enterEditing(page);
      await select(page, 177 + 100, 519 + 120, 'orvikstab');
      await page.keyboard.press('ArrowRight');
      const byHand = fs.readFileSync(file, 'utf8') + '; a note added by hand\n';
      fs.writeFileSync(file, byHand);
      let asked = null;
      page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
      await page.click('#layout-save');
      await until(async () => /^Not saved/.test(await noteOf(page)), 'the note says it was not saved');
      expect(asked === 'The panel file changed on disk since it was loaded. Overwrite it?', `asked: ${asked}`);
      expect(fs.readFileSync(file, 'utf8') === byHand, 'the file as it was changed by hand');
      page.once('dialog', (d) => d.accept());
      await page.click('#layout-save');
      await until(async () => /^Saved into/.test(await noteOf(page)), `saved: ${await noteOf(page)}`);
      const now = fs.readFileSync(file, 'utf8');
      expect(now === byHand.replace('gauge03=orvikstab!orvikstab, 177, 519', 'gauge03=orvikstab!orvikstab, 178, 519'),
        `overwritten with the hand's note kept:\n${now}`);
    });

    await check('a save without the page\'s token, or with a body that is no layout, is refused', async () => {
      const before = fs.readFileSync(file, 'utf8');
      const host = `127.0.0.1:${server.port}`;
      const token = await page.$eval('meta[name="gaugehost-token"]', (m) => m.content);
      const mark = await page.evaluate(async () => (await (await fetch('/api/layout')).json()).mark);
      const post = (body, headers) => rawRequest(server.port, `POST /api/layout HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n` +
        Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('') +
        `Content-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
      const good = `mark\t${mark}\nplace\t3\t10\t10\t-\t-\n`;
      const cases = [
        ['no token', good, {}, 403, /does not carry this page's token/],
        ['another site', good, { 'X-Gaugehost-Token': token, Origin: 'http://evil.example' }, 403, /another site/],
        ['no mark', 'place\t3\t10\t10\t-\t-\n', { 'X-Gaugehost-Token': token }, 400, /no mark line/],
        ['a gauge the panel has not', `mark\t${mark}\nplace\t9\t10\t10\t-\t-\n`, { 'X-Gaugehost-Token': token }, 400, /no gauge09/],
        ['too large', `mark\t${mark}\n${'\n'.repeat(50000)}`, { 'X-Gaugehost-Token': token }, 413, /larger than 49152 bytes/],
      ];
      const wrong = [];
      for (const [name, body, headers, status, why] of cases) {
        const answer = await post(body, headers);
        if (answer.status !== status || !why.test(answer.body)) wrong.push(`${name}: ${answer.status} ${answer.body.slice(0, 120)}`);
      }
      expect(wrong.length === 0, wrong.join('\n     '));
      expect(fs.readFileSync(file, 'utf8') === before, 'the file untouched');
    });

    await check('a gauge removed and added back from the module folder, and the panel\'s size, reach the file', async () => {
      await select(page, 600, 200, 'orviktq');
      await page.click('#layout-remove');
      await until(() => page.$eval('#layout-modules', (s) => s.value === 'orviktq'), 'the engine display may be added again');
      await page.click('#layout-add');
      await until(async () => (await page.$eval('#layout-name', (n) => n.textContent)).startsWith('orviktq (orviktq, added)'), 'added');
      await typeField(page, 'layout-x', '530');
      await typeField(page, 'layout-y', '30');
      await typeField(page, 'layout-panel-w', '900');
      await page.click('#layout-save');
      await until(async () => /^Saved into/.test(await noteOf(page)), `saved: ${await noteOf(page)}`);
      const now = lines(fs.readFileSync(file, 'utf8'));
      expect(!now.some((l) => l.startsWith('gauge01=')), 'gauge01 removed');
      const at = now.indexOf('gauge03=orvikstab!orvikstab, 178, 519');
      expect(at > 0 && now[at + 1] === 'gauge04=orviktq!orviktq, 530, 30', `added after the last gauge line: ${now.slice(at, at + 2)}`);
      expect(now.includes('size_mm=900,784'), 'the panel\'s size');
      await until(async () => (await page.$eval('#layout', (c) => c.width)) === 900 + 80, 'the editor on the new size');
      const status = await statusOf(server.url);
      expect(status.gauges.map((g) => g.name).join() === 'orvikradalt,orvikpwrlts,orvikstab,orviktq', JSON.stringify(status.gauges));
    });

    await check('no script errors in the page', async () => expect(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await server.stop();
    await page.close().catch(() => {});
  }

  // A screen paired to view only is refused a save, whatever it sends.
  const address = ownAddress();
  if (!address) {
    console.log('skip a view-only screen\'s save: this machine has no address but loopback');
  } else {
    const paired = await startPaired(args.host, address, ['--panel', file, '--dir', folder, '--timeout', '20'], log);
    const context = await browser.createBrowserContext();
    try {
      await check('a screen paired to view only is refused a save', async () => {
        const viewer = await context.newPage();
        await viewer.goto(paired.view);
        await viewer.waitForSelector('body[data-ready=true]', { timeout: 30000 });
        const before = fs.readFileSync(file, 'utf8');
        const answer = await viewer.evaluate(async () => {
          const token = document.querySelector('meta[name="gaugehost-token"]').content;
          const { mark } = await (await fetch('/api/layout')).json();
          const response = await fetch('/api/layout', {
            method: 'POST', headers: { 'X-Gaugehost-Token': token }, body: `mark\t${mark}\nplace\t3\t10\t10\t-\t-\n`,
          });
          return [response.status, await response.text()];
        });
        expect(answer[0] === 403 && /view the panel only/.test(answer[1]), JSON.stringify(answer));
        expect(fs.readFileSync(file, 'utf8') === before, 'the file untouched');
      });
    } finally {
      await context.close().catch(() => {});
      await paired.stop();
    }
  }
  await close();
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(folder, { recursive: true, force: true });
  report();
}

main().catch((e) => {
  console.log(`FAIL ${e.stack || e}`);
  process.exit(1);
});
