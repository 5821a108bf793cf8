// Speed of `gaugehost serve` with the four-gauge panel (not a test: figures for bench/README.md):
//   - frames per second the page shows, with the panel updated at --fps 30 and as fast as it goes
//     (--fps 240), and frames per second served to a plain HTTP client;
//   - the time from a slider change in the page to the first picture there that shows it.
// node tests/browser/bench.mjs --host GAUGEHOST --dist DIR [--flight examples/flight.txt]
// (a Release build of the host)
import fs from 'node:fs';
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

async function pageFigures(browser, url, seconds) {
  const page = await browser.newPage();
  await page.goto(url);
  await until(() => page.evaluate(() => window.gaugehost.frame > 5), 'frames');
  const first = await page.evaluate(() => [window.gaugehost.frame, performance.now()]);
  await sleep(seconds * 1000);
  const last = await page.evaluate(() => [window.gaugehost.frame, performance.now()]);
  // Slider changes, 40 of them a quarter second apart, each to a new height.
  const latencies = [];
  for (let k = 0; k < 40; k += 1) {
    await page.evaluate((value) => {
      window.gaugehost.latency = null;
      const slider = document.getElementById('token-radalt');
      slider.value = String(value);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }, 100 + 37 * k);
    latencies.push(await until(() => page.evaluate(() => window.gaugehost.latency), 'a picture'));
    await sleep(250);
  }
  await page.close();
  return { shown: ((last[0] - first[0]) * 1000) / (last[1] - first[1]), latencies };
}

async function servedPerSecond(url, seconds) {
  let after = 0, frames = 0;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const response = await fetch(`${url}api/frame?after=${after}`);
    await response.arrayBuffer();
    after = Number(response.headers.get('X-Frame'));
    frames += 1;
  }
  return frames / seconds;
}

const puppeteer = await loadPuppeteer();
const { browser, close } = await launchBrowser(puppeteer);
const folder = moduleFolder(args.dist);
try {
  // Every frame different: the recorded flight played at --fps 240, the frames the page shows.
  if (args.flight) {
    const server = await startServer(args.host, ['--dir', folder, '--fps', '240', '--script', args.flight]);
    try {
      const page = await browser.newPage();
      await page.goto(server.url);
      await until(() => page.evaluate(() => window.gaugehost.frame > 5), 'frames');
      await page.click('#play');
      await sleep(1000);
      const first = await page.evaluate(() => [window.gaugehost.frame, performance.now()]);
      await sleep(5000);
      const last = await page.evaluate(() => [window.gaugehost.frame, performance.now()]);
      const status = await (await fetch(`${server.url}api/status`)).json();
      console.log(`flight playing at --fps 240: panel ${status.fps} frames/s, shown in the page ` +
        `${(((last[0] - first[0]) * 1000) / (last[1] - first[1])).toFixed(1)}/s`);
      await page.close();
    } finally {
      await server.stop();
    }
  }
  for (const fps of [30, 240]) {
    const server = await startServer(args.host, ['--dir', folder, '--fps', String(fps)]);
    try {
      const served = await servedPerSecond(server.url, 5);
      const { shown, latencies } = await pageFigures(browser, server.url, 10);
      const status = await (await fetch(`${server.url}api/status`)).json();
      console.log(`--fps ${fps}: panel ${status.fps} frames/s, served to a plain client ${served.toFixed(1)}/s, ` +
        `shown in the page ${shown.toFixed(1)}/s; slider -> picture median ${quantile(latencies, 0.5).toFixed(1)} ms, ` +
        `90 % ${quantile(latencies, 0.9).toFixed(1)} ms, worst ${Math.max(...latencies).toFixed(1)} ms`);
    } finally {
      await server.stop();
    }
  }
} finally {
  await close();
  fs.rmSync(folder, { recursive: true, force: true });
}
