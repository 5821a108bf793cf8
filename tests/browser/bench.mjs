// Speed of `gaugehost serve` with the four-gauge panel (not a test: figures for bench/README.md):
//   - pictures the page draws a second while the recorded flight plays (every frame changes),
//     at --fps 60 and as fast as the panel goes (--fps 240), and the server's CPU time (all its
//     threads, the runners not included) per picture the page drew;
//   - the time from a slider change in the page to the first picture there that shows it (the
//     page's own clock), at --fps 30 and 60;
//   - the bytes a picture took over the wire;
//   - one and four second screens (/screen, each paired as a tablet would be, the server on this
//     machine's own network address) while the flight plays at --fps 60: each screen's pictures
//     a second, the server's CPU time a panel frame, the bytes a picture, and the time from a tap
//     on MSTR to the first picture there with its lamp changed;
//   - what a picture would take in other forms (the same flight's answers, encoded here): the
//     pixels gzipped, a PNG a rectangle, a palette PNG, lossless WebP (Chromium's encoder), and
//     the state a page would need to draw the panel itself.
// node tests/browser/bench.mjs --host GAUGEHOST --dist DIR [--flight examples/flight.txt]
// [--only flight,slider,screens,forms] (a Release build of the host: dist/gaugehost); all but the
// slider need --flight.
import fs from 'node:fs';
import os from 'node:os';
import zlib from 'node:zlib';
import {
  chromiumPath, launchBrowser, loadPuppeteer, moduleFolder, ownAddress, sleep, startPaired, startServer, until,
} from './serve_helpers.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, word, i, all) => (word.startsWith('--') ? [...pairs, [word.slice(2), all[i + 1]]] : pairs), []));
if (!args.host || !args.dist) {
  console.error('usage: node tests/browser/bench.mjs --host GAUGEHOST --dist DIR [--flight FILE] [--only flight,slider,screens,forms]');
  process.exit(2);
}
if (!fs.existsSync(chromiumPath)) {
  console.error(`${chromiumPath} is missing`);
  process.exit(77);
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// The CPU time the process has used, in milliseconds (its own threads, not its children).
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;  // utime + stime, at 100 ticks a second
}

// The page's counters, and the server's CPU time and bytes sent, together.
async function sample(page, server) {
  const [drawn, drawing, at, bytes] = await page.evaluate(() => {
    const sent = performance.getEntriesByType('resource')
      .filter((e) => e.name.includes('/api/frame')).reduce((sum, e) => sum + e.encodedBodySize, 0);
    performance.clearResourceTimings();
    return [window.gaugehost.drawn, window.gaugehost.drawing, performance.now(), sent];
  });
  return { drawn, drawing, at, bytes, cpu: cpuMs(server.child.pid) };
}

async function flight(browser, folder, fps) {
  const server = await startServer(args.host, ['--dir', folder, '--fps', String(fps), '--script', args.flight]);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1420, height: 860 });
    await page.goto(server.url);
    await until(() => page.evaluate(() => window.gaugehost.drawn > 0), 'a picture');
    await page.evaluate(() => performance.setResourceTimingBufferSize(100000));
    await page.click('#play');
    await sleep(1000);
    const first = await sample(page, server);
    await sleep(5000);
    const last = await sample(page, server);
    const status = await (await fetch(`${server.url}api/status`)).json();
    const drawn = last.drawn - first.drawn;
    console.log(`flight playing at --fps ${fps}: panel ${status.fps} frames/s, drawn in the page ` +
      `${((drawn * 1000) / (last.at - first.at)).toFixed(1)}/s, server CPU ${((last.cpu - first.cpu) / drawn).toFixed(2)} ms ` +
      `a picture, ${(last.bytes / drawn / 1024).toFixed(1)} KiB a picture, decoded and drawn in the page in ` +
      `${((last.drawing - first.drawing) / drawn).toFixed(2)} ms`);
    await page.close();
  } finally {
    await server.stop();
  }
}

async function slider(browser, folder, fps) {
  const server = await startServer(args.host, ['--dir', folder, '--fps', String(fps)]);
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await until(() => page.evaluate(() => window.gaugehost.drawn > 0), 'a picture');
    // 60 changes a quarter second apart, each to a new height.
    const latencies = [];
    for (let k = 0; k < 60; k += 1) {
      await page.evaluate((value) => {
        window.gaugehost.latency = null;
        const input = document.getElementById('token-radalt');
        input.value = String(value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, 100 + 23 * k);
      latencies.push(await until(() => page.evaluate(() => window.gaugehost.latency), 'a picture'));
      await sleep(250);
    }
    console.log(`slider at --fps ${fps}: slider -> picture median ${quantile(latencies, 0.5).toFixed(1)} ms, ` +
      `90 % ${quantile(latencies, 0.9).toFixed(1)} ms, worst ${Math.max(...latencies).toFixed(1)} ms`);
    await page.close();
  } finally {
    await server.stop();
  }
}

// ---- one and four second screens ------------------------------------------------------------
// The built-in panel is 882 x 784; MSTR's button on the half-size LIGHTS panel at (483, 495).
const PanelSize = [882, 784];
const Mstr = [483 + 76 / 2, 495 + 211 / 2].map(Math.round);

// A screen paired as a tablet is (a browser context of its own, the address for clicking), its
// picture drawn, and watched: the moment each picture is in (the page's `drawn` count goes up
// after the picture is on the canvas) it looks whether MSTR's button changed since a tap.
async function pairedScreen(browser, server) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800, hasTouch: true });
  await page.goto(server.control);
  await page.waitForSelector('body[data-ready=true]', { timeout: 30000 });
  await page.evaluate(([x, y]) => {
    performance.setResourceTimingBufferSize(100000);
    const shown = window.gaugehost;
    const canvas = document.getElementById('panel');
    const context = canvas.getContext('2d');
    const button = () => {
      const data = context.getImageData(x - 4, y - 4, 9, 9).data;
      let sum = 0;
      for (let i = 0; i < data.length; i += 4) sum += data[i] + data[i + 1] + data[i + 2];
      return sum / (data.length / 4);
    };
    const bench = { button, tap: null };
    window.bench = bench;
    let drawn = shown.drawn;
    Object.defineProperty(shown, 'drawn', {
      configurable: true,
      get: () => drawn,
      set: (value) => {
        drawn = value;
        const tap = bench.tap;
        if (tap && tap.at !== null && tap.shown === null && Math.abs(button() - tap.before) > 40) tap.shown = performance.now();
      },
    });
    canvas.addEventListener('pointerdown', (event) => {
      if (bench.tap && bench.tap.at === null) bench.tap.at = event.timeStamp;
    }, { capture: true });
  }, Mstr);
  return { context, page };
}

async function tapToPicture(page) {
  await page.evaluate(() => { window.bench.tap = { before: window.bench.button(), at: null, shown: null }; });
  const box = await page.evaluate(() => {
    const b = document.getElementById('panel').getBoundingClientRect();
    return { x: b.x, y: b.y, width: b.width, height: b.height };
  });
  await page.touchscreen.tap(box.x + (Mstr[0] + 0.5) * box.width / PanelSize[0], box.y + (Mstr[1] + 0.5) * box.height / PanelSize[1]);
  return until(() => page.evaluate(() => {
    const tap = window.bench.tap;
    return tap.shown !== null && tap.at !== null && tap.shown - tap.at;
  }), 'the lamp changed in the picture', 10000);
}

async function screens(browser, folder, count) {
  const address = ownAddress();
  if (!address) {
    console.log(`${count} screen(s): skipped, this machine has no address but loopback`);
    return null;
  }
  const server = await startPaired(args.host, address, ['--dir', folder, '--fps', '60', '--script', args.flight]);
  const shown = [];
  try {
    for (let i = 0; i < count; i += 1) shown.push(await pairedScreen(browser, server));
    const [first] = shown;
    const script = (word) => first.page.evaluate(async (body) => {
      const token = document.querySelector('meta[name="gaugehost-token"]').content;
      await fetch('/api/script', { method: 'POST', headers: { 'X-Gaugehost-Token': token }, body });
    }, word);
    const status = () => first.page.evaluate(async () => (await fetch('/api/status')).json());
    const counters = () => Promise.all(shown.map(({ page }) => page.evaluate(() => {
      const sent = performance.getEntriesByType('resource')
        .filter((e) => e.name.includes('/api/frame')).reduce((sum, e) => sum + e.encodedBodySize, 0);
      performance.clearResourceTimings();
      return { drawn: window.gaugehost.drawn, at: performance.now(), bytes: sent };
    })));
    // The flight lasts 410 frames, 6.8 s at --fps 60: pictures from its second second on, for
    // four seconds; then from the start again, and taps from its first second on.
    await script('play');
    await sleep(1000);
    const [frame0, cpu0, before] = [(await status()).frame, cpuMs(server.child.pid), await counters()];
    await sleep(4000);
    const [frame1, cpu1, after] = [(await status()).frame, cpuMs(server.child.pid), await counters()];
    await script('rewind');
    await script('play');
    await sleep(1000);
    const latencies = [];
    for (let k = 0; k < 12; k += 1) {
      latencies.push(await tapToPicture(first.page));
      await sleep(150);
    }
    const rates = shown.map((_, i) => ((after[i].drawn - before[i].drawn) * 1000) / (after[i].at - before[i].at));
    const pictures = after.reduce((sum, a, i) => sum + a.drawn - before[i].drawn, 0);
    const bytes = after.reduce((sum, a) => sum + a.bytes, 0);
    const row = {
      count,
      frames: ((frame1 - frame0) * 1000) / (after[0].at - before[0].at),
      rates,
      cpu: (cpu1 - cpu0) / (frame1 - frame0),
      bytes: bytes / pictures,
      median: quantile(latencies, 0.5),
      p90: quantile(latencies, 0.9),
    };
    console.log(`${count} screen(s) at --fps 60: panel ${row.frames.toFixed(1)} frames/s, pictures a second ` +
      `${rates.map((r) => r.toFixed(1)).join(' / ')}, server CPU ${row.cpu.toFixed(2)} ms a frame, ` +
      `${(row.bytes / 1024).toFixed(1)} KiB a picture, tap -> picture median ${row.median.toFixed(1)} ms, ` +
      `90 % ${row.p90.toFixed(1)} ms`);
    return row;
  } finally {
    for (const { context } of shown) await context.close().catch(() => {});
    await server.stop();
  }
}

// ---- what a picture would take in other forms ------------------------------------------------
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A PNG of one rectangle of RGBA pixels: truecolour with alpha, each row's filter chosen as
// libpng chooses it (the least sum of the filtered bytes taken as signed), at zlib's level 6; or,
// with `palette`, the rectangle's colours in a palette (with their alpha) where it has at most 256,
// unfiltered, at level 9. Null when a palette is asked for and there are more colours.
function png(pixels, width, height, palette) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  let rows, extra = [];
  if (palette) {
    const index = new Map();
    rows = Buffer.alloc(height * (width + 1));
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const colour = pixels.readUInt32BE((y * width + x) * 4);
        if (!index.has(colour)) {
          if (index.size === 256) return null;
          index.set(colour, index.size);
        }
        rows[y * (width + 1) + 1 + x] = index.get(colour);
      }
    }
    const colours = [...index.keys()];
    extra = [chunk('PLTE', Buffer.from(colours.flatMap((c) => [c >>> 24, (c >>> 16) & 255, (c >>> 8) & 255]))),
      chunk('tRNS', Buffer.from(colours.map((c) => c & 255)))];
    header.set([8, 3, 0, 0, 0], 8);
  } else {
    const stride = width * 4;
    rows = Buffer.alloc(height * (stride + 1));
    const trial = Buffer.alloc(stride);
    for (let y = 0; y < height; y += 1) {
      const row = pixels.subarray(y * stride, (y + 1) * stride);
      const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : null;
      let best = null, bestSum = Infinity;
      for (let filter = 0; filter < 5; filter += 1) {
        let sum = 0;
        for (let i = 0; i < stride; i += 1) {
          const a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = up && i >= 4 ? up[i - 4] : 0;
          let predicted = 0;
          if (filter === 1) predicted = a;
          else if (filter === 2) predicted = b;
          else if (filter === 3) predicted = (a + b) >> 1;
          else if (filter === 4) {
            const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          }
          const value = (row[i] - predicted) & 255;
          trial[i] = value;
          sum += value < 128 ? value : 256 - value;
        }
        if (sum < bestSum) {
          bestSum = sum;
          best = [filter, Buffer.from(trial)];
        }
      }
      rows[y * (stride + 1)] = best[0];
      best[1].copy(rows, y * (stride + 1) + 1);
    }
    header.set([8, 6, 0, 0, 0], 8);
  }
  const data = zlib.deflateSync(rows, { level: palette ? 9 : 6 });
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), ...extra,
    chunk('IDAT', data), chunk('IEND', Buffer.alloc(0))]);
}

async function forms(browser, folder) {
  const server = await startServer(args.host, ['--dir', folder, '--fps', '60', '--script', args.flight]);
  const answers = [];
  const states = [];
  try {
    const html = await (await fetch(server.url)).text();
    const token = html.match(/name="gaugehost-token" content="([0-9a-f]+)"/)[1];
    const ask = (path, options = {}) => fetch(server.url + path, options);
    const first = await ask('api/frame?after=0', { headers: { 'Accept-Encoding': 'identity' } });
    let after = Number(first.headers.get('X-Frame'));
    await ask('api/script', { method: 'POST', headers: { 'X-Gaugehost-Token': token }, body: 'play' });
    // As a page that draws every picture it gets: the next change after the frame it has, for the
    // flight's first six seconds; and now and then the state a page would draw from itself.
    const end = Date.now() + 6000;
    while (Date.now() < end) {
      const response = await ask(`api/frame?after=${after}`, { headers: { 'Accept-Encoding': 'identity' } });
      after = Number(response.headers.get('X-Frame'));
      if (response.status !== 200) continue;
      const areas = response.headers.get('X-Areas').split(';').map((text) => text.split(',').map(Number));
      answers.push({ areas, pixels: Buffer.from(await response.arrayBuffer()) });
      if (answers.length % 10 === 0) states.push(await (await ask('api/state', { headers: { 'Accept-Encoding': 'identity' } })).text());
    }
  } finally {
    await server.stop();
  }
  // Chromium's WebP encoder is lossless at quality 1; whether it kept every pixel is checked by
  // decoding each one again.
  const page = await browser.newPage();
  const sizes = { raw: 0, gzip1: 0, gzip6: 0, png: 0, palette: 0, webp: 0 };
  const took = { gzip1: 0, gzip6: 0 };  // zlib's time, ms
  let rectangles = 0, beyondPalette = 0, webpChanged = 0;
  for (const { areas, pixels } of answers) {
    sizes.raw += pixels.length;
    for (const [name, level] of [['gzip1', 1], ['gzip6', 6]]) {
      const start = performance.now();
      sizes[name] += zlib.gzipSync(pixels, { level }).length;
      took[name] += performance.now() - start;
    }
    let offset = 0;
    for (const [, , w, h] of areas) {
      const rectangle = pixels.subarray(offset, offset + w * h * 4);
      offset += w * h * 4;
      rectangles += 1;
      const truecolour = png(rectangle, w, h, false);
      sizes.png += truecolour.length;
      const indexed = png(rectangle, w, h, true);
      if (!indexed) beyondPalette += 1;
      sizes.palette += (indexed ?? truecolour).length;
      const [bytes, changed] = await page.evaluate(async (base64, w, h) => {
        const data = Uint8ClampedArray.from(atob(base64), (c) => c.charCodeAt(0));
        const canvas = new OffscreenCanvas(w, h);
        canvas.getContext('2d').putImageData(new ImageData(data, w, h), 0, 0);
        const blob = await canvas.convertToBlob({ type: 'image/webp', quality: 1 });
        const back = new OffscreenCanvas(w, h).getContext('2d');
        back.drawImage(await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' }), 0, 0);
        const decoded = back.getImageData(0, 0, w, h).data;
        let differ = 0;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i + 3] === 255 && (decoded[i] !== data[i] || decoded[i + 1] !== data[i + 1] || decoded[i + 2] !== data[i + 2])) differ += 1;
        }
        return [blob.size, differ];
      }, rectangle.toString('base64'), w, h);
      sizes.webp += bytes;
      if (changed > 0) webpChanged += 1;
    }
  }
  await page.close();
  const n = answers.length;
  const state = states.reduce((sum, s) => sum + s.length, 0) / states.length;
  const stateGzip = states.reduce((sum, s) => sum + zlib.gzipSync(s, { level: 1 }).length, 0) / states.length;
  const kib = (bytes) => `${(bytes / n / 1024).toFixed(1)} KiB`;
  const share = (bytes) => `${((100 * bytes) / sizes.raw).toFixed(0)} %`;
  console.log(`a picture in other forms (${n} pictures of the flight at --fps 60, ${(rectangles / n).toFixed(1)} rectangles each):`);
  console.log('| form | a picture | of the pixels as sent |\n|---|---|---|');
  for (const [name, bytes] of [
    ['the pixels as sent (RGBA rows)', sizes.raw],
    [`the same, gzip level 1 (HTTP compression; zlib ${(took.gzip1 / n).toFixed(2)} ms a picture here)`, sizes.gzip1],
    [`the same, gzip level 6 (zlib ${(took.gzip6 / n).toFixed(2)} ms)`, sizes.gzip6],
    ['a PNG a rectangle (RGBA, level 6)', sizes.png],
    [`a palette PNG a rectangle (level 9; ${beyondPalette} of ${rectangles} with more than 256 colours as RGBA)`, sizes.palette],
    [`lossless WebP a rectangle (${webpChanged} of ${rectangles} decoded with a pixel changed)`, sizes.webp],
  ]) console.log(`| ${name} | ${kib(bytes)} | ${share(bytes)} |`);
  console.log(`| the state a page would draw from (/api/state, gzip level 1; the bitmaps once) | ` +
    `${(stateGzip / 1024).toFixed(1)} KiB (${(state / 1024).toFixed(1)} KiB plain) | ${((100 * stateGzip * n) / sizes.raw).toFixed(0)} % |`);
}

const puppeteer = await loadPuppeteer();
const { browser, close } = await launchBrowser(puppeteer);
const folder = moduleFolder(args.dist);
try {
  console.log(`${os.cpus().length} cores (${os.cpus()[0].model}), load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const wanted = (part) => !args.only || args.only.split(',').includes(part);
  if (args.flight && wanted('flight')) {
    for (const fps of [60, 240]) await flight(browser, folder, fps);
  }
  if (wanted('slider')) {
    for (const fps of [30, 60]) await slider(browser, folder, fps);
  }
  if (args.flight && wanted('screens')) {
    const rows = [];
    for (const count of [1, 4]) rows.push(await screens(browser, folder, count));
    if (rows.every(Boolean)) {
      const cells = (f) => rows.map(f).join(' | ');
      console.log('| paired screens at --fps 60 | 1 | 4 |\n|---|---|---|');
      console.log(`| panel frames a second | ${cells((r) => r.frames.toFixed(0))} |`);
      console.log(`| pictures a second, each screen | ${cells((r) => r.rates.map((x) => x.toFixed(1)).join(' / '))} |`);
      console.log(`| server CPU a panel frame | ${cells((r) => `${r.cpu.toFixed(2)} ms`)} |`);
      console.log(`| bytes a picture | ${cells((r) => `${(r.bytes / 1024).toFixed(1)} KiB`)} |`);
      console.log(`| tap on MSTR -> picture with its lamp changed, median (90 %) | ${cells((r) => `${r.median.toFixed(1)} ms (${r.p90.toFixed(1)} ms)`)} |`);
    }
  }
  if (args.flight && wanted('forms')) await forms(browser, folder);
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  await close();
  fs.rmSync(folder, { recursive: true, force: true });
}
