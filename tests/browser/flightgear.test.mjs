// The two-way cockpit against a real FlightGear (Debian's `flightgear`), headless under Xvfb, as
// the pilots' guide runs it: the example protocol in a Protocol folder of the simulator's own
// (a folder of links to its data, so nothing of the system's is written), its generic output to
// `serve --input` and its property server to `serve --output`. A click on MSTR flips
// /controls/switches/master-bat in the simulator, the lamp follows the simulator's value, a
// second click flips it back, and no other property the LIGHTS panel maps changes; with the
// simulator stopped the panel goes on and says the link is lost.
//
// Skipped (exit 77), with the reason, where FlightGear or Xvfb is not installed, and where the
// simulator itself does not come up (it ends, or has not loaded its scenery and settled within
// minutes): that is no part of ours. Starting it takes minutes on a machine that draws in
// software. Once it runs, every check is ours and must pass.
//
// node flightgear.test.mjs --host GAUGEHOST --dist DIR --panel examples/flightgear/panel.cfg
//                          --protocol examples/flightgear/gaugehost.xml
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {
  check, checks, commandLine, exampleLightsButtons, expect, moduleFolder, report, sleep, startServer, stopProcess, until,
} from './serve_helpers.mjs';

const args = commandLine();
for (const needed of ['host', 'dist', 'panel', 'protocol']) {
  if (!args[needed]) {
    console.error('usage: node flightgear.test.mjs --host GAUGEHOST --dist DIR --panel FILE --protocol FILE');
    process.exit(2);
  }
}

// A program on PATH or in /usr/games, where Debian puts the simulator.
function program(name) {
  for (const dir of [...(process.env.PATH || '').split(':'), '/usr/games']) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {}
  }
  return undefined;
}
const fgfs = program('fgfs');
const xvfb = program('Xvfb');
const fgRoot = process.env.FG_ROOT || '/usr/share/games/flightgear';
if (!fgfs || !xvfb || !fs.existsSync(path.join(fgRoot, 'Protocol'))) {
  console.log(`skipped: ${!fgfs ? 'FlightGear (fgfs) is' : !xvfb ? 'Xvfb is' : `FlightGear's data (${fgRoot}) is`} not installed `
    + '(Debian\'s flightgear and xvfb packages; the test command never installs them)');
  process.exit(77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugehost-flightgear-'));
// The simulator's data as links, with the example protocol beside its own protocols.
const root = path.join(work, 'root');
fs.mkdirSync(path.join(root, 'Protocol'), { recursive: true });
for (const entry of fs.readdirSync(fgRoot)) {
  if (entry !== 'Protocol') fs.symlinkSync(path.join(fgRoot, entry), path.join(root, entry));
}
for (const entry of fs.readdirSync(path.join(fgRoot, 'Protocol'))) {
  fs.symlinkSync(path.join(fgRoot, 'Protocol', entry), path.join(root, 'Protocol', entry));
}
fs.copyFileSync(args.protocol, path.join(root, 'Protocol', 'gaugehost.xml'));

const freePort = (kind) => new Promise((done) => {
  if (kind === 'udp') {
    const socket = dgram.createSocket('udp4');
    socket.bind(0, '127.0.0.1', () => { const { port } = socket.address(); socket.close(() => done(port)); });
  } else {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => done(port)); });
  }
});

// The simulator's property server, as a pilot's script would use it: `get PATH` in data mode.
class Properties {
  constructor(port) { this.port = port; }
  async connect() {
    this.socket = await new Promise((done, fail) => {
      const socket = net.connect(this.port, '127.0.0.1', () => done(socket));
      socket.once('error', fail);
    });
    const socket = this.socket;
    socket.on('error', () => {});
    this.received = '';
    this.closed = false;
    socket.on('data', (chunk) => { this.received += chunk; });
    socket.on('close', () => { if (this.socket === socket) this.closed = true; });
    this.socket.write('data\r\n');
  }
  async get(property, limit = 120000) {
    this.received = '';
    this.socket.write(`get ${property}\r\n`);
    const end = Date.now() + limit;
    while (!this.received.includes('\n')) {
      if (this.closed) throw new Error(`the simulator closed its property server's link (get ${property})`);
      if (Date.now() > end) throw new Error(`the simulator did not answer get ${property}`);
      await sleep(10);
    }
    return this.received.trim();
  }
  close() { this.socket?.destroy(); }
}
const on = (text) => text === 'true' || (text !== '' && text !== 'false' && Number(text) !== 0);

const log = fs.createWriteStream(path.join(work, 'fgfs.log'));
const xserver = spawn(xvfb, ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
const display = await new Promise((done, fail) => {
  let text = '';
  xserver.stdio[3].on('data', (chunk) => { text += chunk; if (text.includes('\n')) done(`:${text.trim()}`); });
  xserver.once('exit', (code) => fail(new Error(`Xvfb ended (${code}) before it gave a display`)));
});
const telnet = await freePort('tcp');
const generic = await freePort('udp');
fs.mkdirSync(path.join(work, 'home'));
const sim = spawn(fgfs, [`--fg-root=${root}`, `--telnet=${telnet}`,
  `--generic=socket,out,10,127.0.0.1,${generic},udp,gaugehost`, '--disable-sound', '--disable-splash-screen',
  '--disable-terrasync', '--disable-real-weather-fetch', '--geometry=320x240', '--timeofday=noon',
  '--disable-ai-traffic', '--disable-ai-models', '--disable-random-objects', '--disable-random-vegetation',
  '--disable-random-buildings', '--disable-clouds', '--disable-clouds3d',
  '--prop:/sim/rendering/multithreading-mode=SingleThreaded', '--airport=KSFO'],
{ env: { ...process.env, DISPLAY: display, HOME: work, FG_HOME: path.join(work, 'home'), DBUS_FATAL_WARNINGS: '0' },
  stdio: ['ignore', 'pipe', 'pipe'] });
sim.stdout.pipe(log);
sim.stderr.pipe(log);
let simEnded = null;
sim.once('exit', (code, signal) => { simEnded = signal ?? code; });

const properties = new Properties(telnet);
let server;
const folder = moduleFolder(args.dist);
let skipped = '';
try {
  // Minutes where the simulator draws in software; it takes clicks once its main loop runs.
  console.log('starting FlightGear headless; its property server answers once the simulator runs');
  const started = Date.now();
  for (;;) {
    if (simEnded !== null) {
      skipped = `FlightGear ended (${simEnded}) before its property server answered; its log: ${path.join(work, 'fgfs.log')}`;
      break;
    }
    if (Date.now() - started > 10 * 60000) {
      skipped = `FlightGear did not load its scenery within 10 minutes; its log: ${path.join(work, 'fgfs.log')}`;
      break;
    }
    // One link, made again only when it fails: the simulator keeps a channel for each.
    try {
      if (!properties.socket || properties.closed) await properties.connect();
      // Its scenery loaded: before that, a frame may take a minute where it draws in software.
      if (on(await properties.get('/sim/sceneryloaded', 30000))) break;
      await sleep(2000);
    } catch {
      properties.close();
      properties.socket = undefined;
      await sleep(2000);
    }
  }
  // Where it draws in software, its first minutes of flight stall for up to a minute at a time
  // (its shaders compiled, its scenery placed): it is flown once no answer has taken 5 s for 30 s.
  if (!skipped) {
    console.log(`FlightGear's scenery is loaded after ${Math.round((Date.now() - started) / 1000)} s`);
    let prompt = Date.now();
    while (Date.now() - prompt < 30000) {
      if (simEnded !== null) {
        skipped = `FlightGear ended (${simEnded}) as it started; its log: ${path.join(work, 'fgfs.log')}`;
        break;
      }
      if (Date.now() - started > 12 * 60000) {
        skipped = `FlightGear did not settle within 12 minutes; its log: ${path.join(work, 'fgfs.log')}`;
        break;
      }
      const asked = Date.now();
      try {
        await properties.get('/sim/time/elapsed-sec', Math.max(1000, started + 12 * 60000 - Date.now()));
      } catch (e) {
        skipped = `FlightGear stopped answering as it started (${e.message}); its log: ${path.join(work, 'fgfs.log')}`;
        break;
      }
      if (Date.now() - asked > 5000) prompt = Date.now();
      await sleep(200);
    }
  }
  if (skipped) {
    console.log(`skipped: ${skipped}`);
  } else {
    console.log(`FlightGear settled after ${Math.round((Date.now() - started) / 1000)} s`);
    server = await startServer(args.host, ['--panel', args.panel, '--dir', folder, '--fps', '10',
      '--input', `udp:${generic}`, '--protocol', args.protocol, '--output', `tcp:${telnet}`], process.stderr);
    const status = async () => (await fetch(`${server.url}api/status`)).json();
    const page = await (await fetch(server.url)).text();
    const token = page.match(/name="gaugehost-token" content="([0-9a-f]+)"/)[1];
    const click = async (at) => {
      const response = await fetch(`${server.url}api/click`, { method: 'POST', body: at, headers: { 'X-Gaugehost-Token': token } });
      expect(response.status === 200, `the click at ${at}: ${response.status} ${await response.text()}`);
    };
    const buttons = exampleLightsButtons;
    const Mstr = buttons[0].at;
    const mapped = buttons.map((b) => b.property);

    await check('the simulator\'s values come in and its property server answers serve', async () => {
      await until(async () => (await status()).input.live, 'datagrams from the simulator', 120000);
      await until(async () => (await status()).output.answers, 'the property server answers serve', 60000);
    });

    await check('a click on MSTR flips the master battery in the simulator, twice, and the lamp follows it', async () => {
      const before = {};
      for (const p of mapped) before[p] = await properties.get(p);
      const was = on(before['/controls/switches/master-bat']);
      for (const to of [!was, was]) {
        const clicked = Date.now();
        await click(Mstr);
        try {
          await until(async () => on(await properties.get('/controls/switches/master-bat')) === to, `master-bat ${to}`, 120000);
        } catch (e) {
          const s = await status();
          throw new Error(`${e.message}; serve sent ${JSON.stringify(s.output)}, its key events ${JSON.stringify(s.events)}`);
        }
        console.log(`     master-bat ${to} in the simulator ${Date.now() - clicked} ms after the click (read back by serve `
          + `${(await status()).output.round_trip_ms} ms after it was sent)`);
        await until(async () => (await status()).tokens.mstr === (to ? 1 : 0), `the MSTR lamp ${to}`, 120000);
      }
      for (const p of mapped) {
        expect(await properties.get(p) === before[p], `${p} was ${before[p]}, now ${await properties.get(p)}`);
      }
      const s = await status();
      expect(s.output.failed === 0 && s.output.answered >= 2, `the link: ${JSON.stringify(s.output)}`);
    });

    await check('every other LIGHTS button the example maps flips its property twice, and its lamp follows', async () => {
      for (const b of buttons.slice(1)) {
        const was = on(await properties.get(b.property));
        for (const to of [!was, was]) {
          await click(b.at);
          await until(async () => on(await properties.get(b.property)) === to, `${b.property} ${to}`, 120000);
          await until(async () => (await status()).tokens[b.token] === (to ? 1 : 0), `the ${b.token} lamp ${to}`, 120000);
        }
      }
    });

    await check('with the simulator stopped the panel goes on and says the link is lost', async () => {
      properties.close();
      await stopProcess(sim);
      await until(async () => !(await status()).input.live, 'the link lost', 30000);
      const a = (await status()).frame;
      await sleep(1000);
      const b = (await status()).frame;
      expect(b - a >= 5, `frames go on at --fps 10: ${a} -> ${b}`);
      await until(async () => !(await status()).output.connected, 'the property server\'s link down', 30000);
    });
  }
} finally {
  properties.close();
  await server?.stop();
  if (simEnded === null) await stopProcess(sim);
  await stopProcess(xserver);
  fs.rmSync(folder, { recursive: true, force: true });
  if (!skipped && checks.failed === 0) fs.rmSync(work, { recursive: true, force: true });
  else console.log(`FlightGear's log: ${path.join(work, 'fgfs.log')}`);
}
if (skipped) process.exit(77);
report();
