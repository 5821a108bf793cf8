// `gaugehost serve --tls CERT KEY`, with a certificate made here by openssl: a certificate or key
// that is missing, no PEM, encrypted, or a key of another certificate ends serve with a message
// naming the file; a server on loopback prints its https address, answers the page and a picture
// (gzipped) over TLS, takes a post from its own https origin and not from the plain-http one, and
// goes on after a plain-HTTP client knocks; beyond loopback the pairing addresses are https and
// the session cookie is Secure. No browser: node's own HTTPS client, which is told to take the
// self-signed certificate.
//
// node tls.test.mjs --host GAUGEHOST --dist DIR
// Exit status 77 where openssl is missing.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import {
  check, commandLine, expect, moduleFolder, ownAddress, report, sleep, startPaired, startServer,
} from './serve_helpers.mjs';

const args = commandLine();
for (const needed of ['host', 'dist']) {
  if (!args[needed]) {
    console.error('usage: node tls.test.mjs --host GAUGEHOST --dist DIR');
    process.exit(2);
  }
}
const openssl = (words) => spawnSync('openssl', words, { encoding: 'utf8' });
if (openssl(['version']).error) {
  console.log('skipped: openssl is not installed (scripts/install-deps.sh installs it); it makes the test certificate');
  process.exit(77);
}

// A self-signed certificate for this machine's addresses, its key, and what must be refused.
const files = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugehost-tls-'));
const at = (name) => path.join(files, name);
const address = ownAddress();
function certificate(name) {
  const names = ['IP:127.0.0.1', ...(address ? [`IP:${address}`] : [])].join(',');
  const made = openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=gaugehost test', '-addext', `subjectAltName=${names}`, '-keyout', at(`${name}.key`), '-out', at(`${name}.crt`)]);
  if (made.status !== 0) throw new Error(`openssl req: ${made.stderr}`);
}
certificate('server');
certificate('other');
const encrypted = openssl(['pkey', '-in', at('server.key'), '-aes256', '-passout', 'pass:a passphrase', '-out', at('encrypted.key')]);
if (encrypted.status !== 0) throw new Error(`openssl pkey: ${encrypted.stderr}`);
fs.writeFileSync(at('empty.pem'), '');

// One request over TLS, the certificate taken as it is; resolves to {status, headers, body}.
function fetchTls(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = https.request(url, { method, headers, rejectUnauthorized: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.setTimeout(20000, () => request.destroy(new Error('no answer in 20 s')));
    request.end(body);
  });
}

// serve's exit status and what it said, for options it must refuse before it listens.
function refused(serveArgs) {
  return new Promise((done) => {
    const child = spawn(args.host, ['serve', '--port', '0', ...serveArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
    let said = '';
    child.stdout.on('data', (chunk) => { said += chunk; });
    child.stderr.on('data', (chunk) => { said += chunk; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); done({ code: 'still running after 30 s', said }); }, 30000);
    child.once('exit', (code) => { clearTimeout(timer); done({ code, said }); });
  });
}

const folder = moduleFolder(args.dist);
try {
  await check('a certificate or key that cannot be used ends serve with a message naming it', async () => {
    const rows = [
      ['no certificate file', [at('missing.crt'), at('server.key')], 1, /--tls certificate.*missing\.crt/],
      ['a folder as the certificate', [files, at('server.key')], 1, /--tls certificate/],
      ['no key file', [at('server.crt'), at('missing.key')], 1, /--tls key.*missing\.key/],
      ['an empty certificate', [at('empty.pem'), at('server.key')], 1, /certificate .*empty\.pem.* holds no PEM certificate/],
      ['the key as the certificate', [at('server.key'), at('server.key')], 1, /holds no PEM certificate/],
      ['the certificate as the key', [at('server.crt'), at('server.crt')], 1, /key .*server\.crt.* holds no PEM private key/],
      ['the key of another certificate', [at('server.crt'), at('other.key')], 1, /key .*other\.key.* is not the key of the --tls certificate .*server\.crt/],
      ['an encrypted key', [at('server.crt'), at('encrypted.key')], 1, /encrypted\.key.* is encrypted; serve asks no passphrase/],
      ['one file only', [at('server.crt')], 2, /--tls needs a value/],
    ];
    for (const [name, paths, code, message] of rows) {
      const { code: status, said } = await refused(['--dir', folder, '--tls', ...paths]);
      expect(status === code && message.test(said) && !/https:/.test(said), `${name}: exit ${status}: ${said}`);
    }
  });

  await check('on loopback: https address, the page, a gzipped picture, posts from its own https origin alone', async () => {
    const server = await startServer(args.host, ['--dir', folder, '--tls', at('server.crt'), at('server.key'), '--timeout', '20']);
    try {
      const base = `https://127.0.0.1:${server.port}/`;
      expect(server.url === base, `printed ${server.url}`);
      const page = await fetchTls(base);
      const token = (page.body.toString().match(/name="gaugehost-token" content="([0-9a-f]+)"/) || [])[1];
      expect(page.status === 200 && token, `the page: ${page.status}`);
      // A client that speaks plain HTTP to the port gets no page, and the server goes on.
      const plain = await new Promise((done) => {
        const request = http.get(`http://127.0.0.1:${server.port}/`, (response) => done(`status ${response.statusCode}`));
        request.on('error', (e) => done(`error ${e.code}`));
        request.setTimeout(20000, () => request.destroy(new Error('timeout')));
      });
      expect(plain.startsWith('error'), `plain HTTP got ${plain}`);
      // The first picture comes once every gauge has drawn (503 until then).
      let frame;
      for (const end = Date.now() + 60000; Date.now() < end; await sleep(200)) {
        frame = await fetchTls(`${base}api/frame?after=0`, { headers: { 'Accept-Encoding': 'gzip' } });
        if (frame.status !== 503) break;
      }
      expect(frame.status === 200 && frame.headers['content-encoding'] === 'gzip', `${frame.status} ${JSON.stringify(frame.headers)}`);
      const pixels = zlib.gunzipSync(frame.body);
      const areas = frame.headers['x-areas'].split(';').map((a) => a.split(',').map(Number));
      const [width, height] = frame.headers['x-panel'].split(',').map(Number);
      expect(pixels.length === areas.reduce((sum, [, , w, h]) => sum + w * h * 4, 0) && pixels.length === width * height * 4,
        `${pixels.length} bytes for ${frame.headers['x-areas']} of ${width} x ${height}`);
      const post = (origin) => fetchTls(`${base}api/click`, {
        method: 'POST', body: '10,10', headers: { 'X-Gaugehost-Token': token, Origin: origin, 'Content-Type': 'text/plain' },
      });
      const own = await post(`https://127.0.0.1:${server.port}`);
      const other = await post(`http://127.0.0.1:${server.port}`);
      expect(own.status === 200 && other.status === 403, `own origin ${own.status} ${own.body}, plain origin ${other.status}`);
    } finally {
      await server.stop();
    }
  });

  if (address) {
    await check('beyond loopback: https pairing addresses and a Secure session cookie', async () => {
      const server = await startPaired(args.host, address, ['--dir', folder, '--tls', at('server.crt'), at('server.key'), '--timeout', '20']);
      try {
        expect(server.control.startsWith('https://') && server.view.startsWith('https://'), server.out);
        expect((await fetchTls(`${server.base}screen`)).status === 401, 'unpaired');
        const paired = await fetchTls(server.control);
        const cookie = paired.headers['set-cookie']?.[0] ?? '';
        expect(paired.status === 200 && /; Secure/.test(cookie) && /HttpOnly/.test(cookie), `${paired.status} ${cookie}`);
        const screen = await fetchTls(`${server.base}screen`, { headers: { Cookie: cookie.split(';')[0] } });
        expect(screen.status === 200 && /data-access|gaugehost-access/.test(screen.body.toString()), `the screen: ${screen.status}`);
      } finally {
        await server.stop();
      }
    });
  } else {
    console.log('skip beyond loopback: this machine has no address but loopback');
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
  fs.rmSync(files, { recursive: true, force: true });
}
report();
