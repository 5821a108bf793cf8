// What the browser test and the benchmark of `gaugehost serve` share: starting the server and
// Chromium, reading the panel picture off the page's canvas, and raw HTTP requests that a browser
// would never send as they are.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const chromiumPath = '/usr/bin/chromium';

export async function loadPuppeteer() {
  try {
    return (await import('puppeteer-core')).default;
  } catch (e) {
    throw new Error(`puppeteer-core is not installed in tests/browser (scripts/install-deps.sh runs npm ci there): ${e.message}`);
  }
}

// Chromium as the rules say: headless, no sandbox, no GPU, nothing fetched, a fresh profile.
export async function launchBrowser(puppeteer) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugehost-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${profile}`],
  });
  const close = async () => {
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Starts `gaugehost serve ARGS --port 0` and waits for the address it prints.
export function startServer(host, args, log, cwd = undefined) {
  return new Promise((resolve, reject) => {
    const child = spawn(host, ['serve', ...args, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'], cwd });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`serve printed no address in 60 s: ${out}`)), 60000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/https?:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) {
        clearTimeout(timer);
        resolve({
          child,
          url: match[0],
          port: Number(match[1]),
          stop: () => stopProcess(child),
        });
      }
    });
    child.stderr.on('data', (chunk) => log?.write(chunk));
    child.once('exit', (code) => reject(new Error(`serve ended (${code}) before it listened: ${out}`)));
  });
}

// This machine's own address on a network, as a tablet beside it would reach it: IPv4 first;
// undefined when it has none but loopback.
export function ownAddress() {
  const all = Object.values(os.networkInterfaces()).flat().filter((a) => !a.internal);
  const v4 = all.find((a) => a.family === 'IPv4');
  const v6 = all.find((a) => a.family === 'IPv6' && !a.address.startsWith('fe80') && !a.scopeid);
  return v4?.address ?? v6?.address;
}

// Starts `gaugehost serve ARGS --host ADDRESS --port 0` and waits for both pairing addresses.
export function startPaired(host, address, args, log) {
  return new Promise((resolve, reject) => {
    const child = spawn(host, ['serve', ...args, '--host', address, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`serve printed no pairing addresses in 60 s: ${out}`)), 60000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const control = out.match(/may click: +(https?:\/\/\S+\/pair\?key=([0-9a-f]+))\n/);
      const view = out.match(/view only: +(https?:\/\/\S+\/pair\?key=([0-9a-f]+))\n/);
      if (control && view) {
        clearTimeout(timer);
        const base = control[1].replace(/pair\?key=.*/, '');
        resolve({
          child,
          out,
          base,
          control: control[1],
          view: view[1],
          keys: { control: control[2], view: view[2] },
          stop: () => stopProcess(child),
        });
      }
    });
    child.stderr.on('data', (chunk) => log?.write(chunk));
    child.once('exit', (code) => reject(new Error(`serve ended (${code}) before it listened: ${out}`)));
  });
}

// One HTTP request exactly as written (path and headers untouched); resolves to {status, body}.
export function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(text));  // the server closes
    let data = '';
    socket.on('data', (chunk) => { data += chunk; });
    socket.on('end', () => {
      const status = Number((data.match(/^HTTP\/1\.[01] (\d{3})/) || [])[1]);
      resolve({ status, body: data.slice(data.indexOf('\r\n\r\n') + 4) });
    });
    socket.on('error', reject);
    socket.setTimeout(10000, () => { socket.destroy(); reject(new Error('no answer')); });
  });
}

// In the page: how many pixels along rays from a point are needle-white (all three channels
// above 170), per direction. Rays run from r0 to r1 pixels out; angles in degrees clockwise from
// 12 o'clock.
export function rayWhiteness(page, cx, cy, angles, r0 = 35, r1 = 95) {
  return page.evaluate((cx, cy, angles, r0, r1) => {
    const canvas = document.getElementById('panel');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const result = {};
    for (const angle of angles) {
      const a = (angle * Math.PI) / 180;
      let white = 0, count = 0;
      for (let r = r0; r <= r1; r += 1) {
        const x = Math.round(cx + r * Math.sin(a)), y = Math.round(cy - r * Math.cos(a));
        const i = (y * canvas.width + x) * 4;
        if (pixels[i] > 170 && pixels[i + 1] > 170 && pixels[i + 2] > 170) white += 1;
        count += 1;
      }
      result[angle] = white / count;
    }
    return result;
  }, cx, cy, angles, r0, r1);
}

// The mean colour of a square of the picture in the page.
export function meanColour(page, x, y, half = 4) {
  return page.evaluate((x, y, half) => {
    const canvas = document.getElementById('panel');
    const data = canvas.getContext('2d').getImageData(x - half, y - half, 2 * half + 1, 2 * half + 1).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c += 1) sum[c] += data[i + c];
    return sum.map((s) => s / (data.length / 4));
  }, x, y, half);
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Waits until check() gives something truthy; throws with the message after the limit.
export async function until(check, message, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${message}`);
    await sleep(50);
  }
}

// A folder of modules for a panel: links to the real .gau files and to native test gauges with
// their bitmaps.
export function moduleFolder(dist, extra = []) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugehost-serve-'));
  for (const name of fs.readdirSync(dist)) {
    if (name.endsWith('.gau')) fs.symlinkSync(path.resolve(dist, name), path.join(folder, name));
  }
  for (const file of extra) {
    fs.symlinkSync(file, path.join(folder, path.basename(file)));
    const bitmaps = file.replace(/\.so$/, '.bitmaps');
    if (fs.existsSync(bitmaps)) fs.symlinkSync(bitmaps, path.join(folder, path.basename(bitmaps)));
  }
  return folder;
}

// The command line's `--name value` pairs.
export function commandLine() {
  return Object.fromEntries(process.argv.slice(2).reduce(
    (pairs, word, i, all) => (word.startsWith('--') ? [...pairs, [word.slice(2), all[i + 1]]] : pairs), []));
}

// Named checks, each passing or failing on its own; `report()` prints the count and ends the
// test with its status.
export const checks = { passed: 0, failed: 0 };
export async function check(name, body) {
  try {
    await body();
    checks.passed += 1;
    console.log(`ok   ${name}`);
  } catch (e) {
    checks.failed += 1;
    console.log(`FAIL ${name}\n     ${e.stack || e}`);
  }
}
export function expect(condition, message) {
  if (!condition) throw new Error(message);
}
export function report() {
  console.log(`${checks.passed} passed, ${checks.failed} failed`);
  process.exit(checks.failed === 0 ? 0 : 1);
}

// Stops a server started for a test (SIGTERM); resolves to its exit code or signal.
export function stopProcess(child) {
  return new Promise((done) => {
    if (child.exitCode !== null) return done(child.exitCode);
    child.once('exit', (code, signal) => done(code ?? signal));
    child.kill('SIGTERM');
  });
}

// The LIGHTS buttons the FlightGear example (examples/flightgear/panel.cfg) maps: the lamp's token,
// the default aircraft's property, and the middle of the button's mouse box in panel pixels (the
// half-size LIGHTS panel at 483, 495).
export const exampleLightsButtons = [
  ['mstr', '/controls/switches/master-bat', 39, 176, 75, 71],
  ['strt', '/controls/switches/starter', 159, 176, 73, 72],
  ['apu', '/controls/switches/master-alt', 280, 177, 72, 71],
  ['nav', '/controls/lighting/nav-lights', 396, 176, 74, 71],
  ['strb', '/controls/lighting/strobe', 517, 177, 72, 69],
  ['bcn', '/controls/lighting/beacon', 631, 177, 73, 71],
  ['avnc', '/controls/switches/master-avionics', 38, 288, 76, 73],
  ['pump', '/consumables/fuel/tank[0]/selected', 159, 289, 74, 71],
  ['pnl', '/controls/lighting/instruments-norm', 396, 288, 74, 70],
  ['srch', '/controls/lighting/taxi-light', 515, 288, 72, 73],
  ['ldg', '/controls/lighting/landing-lights', 630, 289, 74, 70],
].map(([token, property, x, y, w, h]) => ({
  token, property, at: `${Math.round(483 + (x + w / 2) / 2)},${Math.round(495 + (y + h / 2) / 2)}`,
}));
