// Speed of `gaugehost serve` with the four-gauge panel (not a test: figures for bench/README.md):
//   - pictures the page draws a second while the recorded flight plays (every frame changes),
//     at --fps 60 and as fast as the panel goes (--fps 240), and the server's CPU time (all its
//     threads, the runners not included) per picture the page drew;
//   - the time from a slider change in the page to the first picture there that shows it (the
//     page's own clock), at --fps 30 and 60;
//   - the bytes a picture took over the wire.
// node tests/browser/bench.mjs --host GAUGEHOST --dist DIR [--flight examples/flight.txt]
// (a Release build of the host: dist/gaugehost)
import fs from 'node:fs';
import os from 'node:os';
import {
  chromiumPath, launchBrowser, loadPuppeteer, moduleFolder, sleep, startServer, until,
} from './serve_helpers.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, word, i, all) => (word.startsWith('--') ? [...pairs, [word.slice(2), all[i + 1]]] : pairs), []));
if (!args.host || !args.dist) {
  console.error('usage: node tests/browser/bench.mjs --host GAUGEHOST --dist DIR [--flight FILE]');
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

const puppeteer = await loadPuppeteer();
const { browser, close } = await launchBrowser(puppeteer);
const folder = moduleFolder(args.dist);
try {
  console.log(`${os.cpus().length} cores (${os.cpus()[0].model}), load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  if (args.flight) {
    for (const fps of [60, 240]) await flight(browser, folder, fps);
  }
  for (const fps of [30, 60]) await slider(browser, folder, fps);
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  await close();
  fs.rmSync(folder, { recursive: true, force: true });
}
