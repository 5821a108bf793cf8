// A two-way cockpit against a stand-in simulator on loopback: a tiny property tree that sends its
// values as the generic protocol file says (UDP, like the real one's --generic output) and takes
// `set`/`get` on a property server (TCP, like its --telnet). `gaugehost serve` runs the
// FlightGear example panel with --input and --output:
//   - before any data, each gauge the simulator feeds shows NO DATA on the picture;
//   - a click on each LIGHTS button the example maps sets exactly its property, from the value
//     the simulator last sent, and nothing else; the lamp follows the simulator's answer, not a
//     local flip (a slow simulator leaves it dark until it answers); a second click sets it back;
//   - the simulator going silent: the link is lost on the page and the picture, frames go on;
//   - the property server gone: the failure is counted and said, the panel goes on.
//
// node simulator.test.mjs --host GAUGEHOST --dist DIR --panel examples/flightgear/panel.cfg
//                         --protocol examples/flightgear/gaugehost.xml
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import {
  check, chromiumPath, commandLine, exampleLightsButtons, expect, launchBrowser, loadPuppeteer, moduleFolder, report, sleep,
  startServer, until,
} from './serve_helpers.mjs';

const args = commandLine();
for (const needed of ['host', 'dist', 'panel', 'protocol']) {
  if (!args[needed]) {
    console.error('usage: node simulator.test.mjs --host GAUGEHOST --dist DIR --panel FILE --protocol FILE');
    process.exit(2);
  }
}
if (!fs.existsSync(chromiumPath)) {
  console.log(`skipped: ${chromiumPath} is not installed (scripts/install-deps.sh installs Debian's chromium)`);
  process.exit(77);
}

// The protocol file's chunks, in order: name, type, node, factor, offset.
function chunksOf(text) {
  return [...text.matchAll(/<chunk>(.*?)<\/chunk>/gs)].map(([, body]) => {
    const field = (name) => (body.match(new RegExp(`<${name}>(.*?)</${name}>`, 's')) || [])[1]?.trim();
    return {
      name: field('name'), type: field('type'), node: field('node'),
      factor: Number(field('factor') ?? 1), offset: Number(field('offset') ?? 0),
    };
  });
}

// The stand-in simulator: every property its protocol sends, at rest on the ground.
class Simulator {
  constructor(chunks) {
    this.chunks = chunks;
    this.props = new Map(chunks.map((c) => [c.node, 0]));
    this.props.set('/engines/engine/rpm', 0);
    this.props.set('/position/altitude-agl-ft', 3.7);
    this.props.set('/consumables/fuel/tank[0]/level-gal_us', 20);
    this.props.set('/consumables/fuel/tank[1]/level-gal_us', 20);
    this.props.set('/consumables/fuel/total-fuel-gal_us', 40);
    this.props.set('/sim/time/elapsed-sec', 12.5);
    this.lines = [];        // every line the property server was sent
    this.slow = 0;          // ms a `set` waits before it takes effect
    this.udp = dgram.createSocket('udp4');
  }
  line() {
    return this.chunks.map((c) => {
      const v = this.props.get(c.node) * c.factor + c.offset;
      return c.type === 'bool' ? (v !== 0 ? '1' : '0') : v.toFixed(3);
    }).join('\t') + '\n';
  }
  sendTo(port, hz) {
    this.timer = setInterval(() => this.udp.send(this.line(), port, '127.0.0.1'), 1000 / hz);
  }
  silence() { clearInterval(this.timer); }
  listen() {
    this.sockets = new Set();
    this.server = net.createServer((socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
      let got = '';
      socket.on('data', (chunk) => {
        got += chunk;
        for (let end; (end = got.indexOf('\r\n')) >= 0;) {
          const line = got.slice(0, end);
          got = got.slice(end + 2);
          this.lines.push(line);
          const [command, path, value] = line.split(' ');
          if (command === 'set') {
            const apply = () => this.props.set(path, Number(value));
            if (this.slow) setTimeout(apply, this.slow); else apply();
          } else if (command === 'get') {
            socket.write(`${this.props.get(path) ?? ''}\r\n`);
          }
        }
      });
      socket.on('error', () => {});
    });
    return new Promise((done) => this.server.listen(0, '127.0.0.1', () => done(this.server.address().port)));
  }
  stopServer() {
    this.server.close();
    for (const socket of this.sockets) socket.destroy();
  }
  close() {
    this.silence();
    this.udp.close();
    this.stopServer();
  }
}

// A free UDP port for serve's --input (bound, then let go).
function freeUdpPort() {
  return new Promise((done) => {
    const socket = dgram.createSocket('udp4');
    socket.bind(0, '127.0.0.1', () => {
      const { port } = socket.address();
      socket.close(() => done(port));
    });
  });
}

const buttons = exampleLightsButtons;
// The radar altimeter's flag: a red band a quarter of the way down its place (24, 24, 435 x 435),
// 48 pixels high, its words in white.
const AltimeterFlag = { x: 24, y: 24 + 435 / 4 - 24, width: 435, height: 48 };
// The share of a rectangle of the picture in the page that is flag red.
const redShare = (page, { x, y, width, height }) => page.evaluate((x, y, width, height) => {
  const data = document.getElementById('panel').getContext('2d').getImageData(x, y, width, height).data;
  let red = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] > 150 && data[i + 1] < 90 && data[i + 2] < 90) red += 1;
  return red / (data.length / 4);
}, x, y, width, height);
const flagged = async (page) => (await redShare(page, AltimeterFlag)) > 0.2;

const chunks = chunksOf(fs.readFileSync(args.protocol, 'utf8'));
const sim = new Simulator(chunks);
const propertyPort = await sim.listen();
const inputPort = await freeUdpPort();
const folder = moduleFolder(args.dist);
const server = await startServer(args.host, ['--panel', args.panel, '--dir', folder, '--fps', '10',
  '--input', `udp:${inputPort}`, '--protocol', args.protocol, '--output', `tcp:${propertyPort}`,
  '--input-timeout', '1'], process.stderr);
const puppeteer = await loadPuppeteer();
const { browser, close } = await launchBrowser(puppeteer);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
  const token = await page.$eval('meta[name="gaugehost-token"]', (m) => m.content);
  const status = async () => (await fetch(`${server.url}api/status`)).json();
  const click = async (at) => {
    const response = await fetch(`${server.url}api/click`, { method: 'POST', body: at, headers: { 'X-Gaugehost-Token': token } });
    expect(response.status === 200, `the click at ${at}: ${response.status} ${await response.text()}`);
  };
  const sets = () => sim.lines.filter((l) => l.startsWith('set '));

  await check('before any data the gauges show NO DATA on the picture, and the page says why', async () => {
    const s = await status();
    expect(s.input.live === false && s.input.age === null, `no data yet: ${JSON.stringify(s.input)}`);
    await until(() => flagged(page), 'the red flag on the radar altimeter');
    await until(async () => (await page.$eval('#input-age', (e) => e.textContent)).includes('NO DATA'), 'the page says so');
  });

  sim.sendTo(inputPort, 20);
  await check('with data coming the flag goes and the link shows both ways', async () => {
    await until(async () => (await status()).input.live, 'the link live');
    await until(async () => !(await flagged(page)), 'the flag gone');
    await until(async () => (await status()).output.answers, 'the simulator answers its property server', 20000);
    const text = await page.$eval('#output-box', (e) => e.textContent);
    expect(text.includes(`tcp:127.0.0.1:${propertyPort}`) && text.includes('the simulator answers'), text);
    // Nothing was set by merely connecting.
    expect(sets().length === 0, `no set yet: ${sets()}`);
  });

  await check('a click sets exactly its property; a slow simulator leaves the lamp as it says', async () => {
    sim.slow = 1500;
    const mstr = buttons[0];
    const clicked = Date.now();
    await click(mstr.at);
    await until(() => sets().length === 1, 'the set sent');
    console.log(`     the set reached the simulator ${Date.now() - clicked} ms after the click was posted`);
    expect(sets()[0] === 'set /controls/switches/master-bat 1', `the set: ${sets()}`);
    // Until the simulator takes it, its datagrams say 0, and so does the lamp: no local flip.
    const seen = new Set();
    const until1 = Date.now() + 1000;
    while (Date.now() < until1) {
      seen.add((await status()).tokens.mstr);
      await sleep(50);
    }
    expect(seen.size === 1 && seen.has(0), `the lamp followed the simulator, not the click: ${[...seen]}`);
    await until(async () => (await status()).tokens.mstr === 1, 'the lamp lit once the simulator says so');
    const events = (await status()).events;
    const last = events[events.length - 1];
    expect(last.out === 'set /controls/switches/master-bat 1' && last.token === undefined,
      `the key event log says what went out, and no switch flipped: ${JSON.stringify(last)}`);
    sim.slow = 0;
  });

  await check('every mapped LIGHTS button toggles its property twice, from the value the simulator sent', async () => {
    for (const b of buttons) {
      const before = new Map(sim.props);
      const was = sim.props.get(b.property) ? 1 : 0;
      for (const to of [1 - was, was]) {
        const count = sets().length;
        await click(b.at);
        await until(() => sets().length === count + 1, `${b.token}: the set sent`);
        expect(sets()[count] === `set ${b.property} ${to}`, `${b.token}: ${sets()[count]}`);
        await until(async () => (await status()).tokens[b.token] === to, `${b.token}: its lamp ${to}`);
      }
      for (const [path, value] of before) {
        expect(sim.props.get(path) === value, `${b.token}: ${path} was ${value}, now ${sim.props.get(path)}`);
      }
    }
  });

  await check('the simulator going silent: the link is lost on the page and the picture, the frames go on', async () => {
    sim.silence();
    await until(async () => !(await status()).input.live, 'the link lost');
    await until(() => flagged(page), 'the flag back');
    const a = (await status()).frame;
    await sleep(1000);
    const b = (await status()).frame;
    expect(b - a >= 5, `frames go on at --fps 10: ${a} -> ${b}`);
    await until(async () => (await page.$eval('#input-age', (e) => e.textContent)).includes('the link is lost'), 'said');
  });

  await check('the property server gone: the click fails, counted and said, and the panel goes on', async () => {
    sim.stopServer();
    const failed = (await status()).output.failed;
    // Without data from the simulator the switch answers here, and the toggle has the simulator's last value.
    await click(buttons[0].at);
    await until(async () => (await status()).output.failed > failed, 'the failure counted', 20000);
    const s = await status();
    expect(s.output.error !== '', `the reason: ${JSON.stringify(s.output)}`);
    const a = s.frame;
    await sleep(600);
    expect((await status()).frame > a, 'frames go on');
  });
} finally {
  await close();
  await server.stop();
  sim.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
report();
