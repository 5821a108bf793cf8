// The page of `gaugehost serve`: the panel picture, fetched frame after frame, the token
// sliders, clicks on the picture, the key events, the script buttons and the JSON state.
// Every request that changes something carries the page's token (a header no other site can
// set without the server's consent, which it never gives).
'use strict';

const token = document.querySelector('meta[name="gaugehost-token"]').content;
const canvas = document.getElementById('panel');
const context = canvas.getContext('2d');
const $ = (id) => document.getElementById(id);

// What the tests and the benchmark read: the frame shown, frames shown per second, and the time
// from the last slider change to the first picture that shows it.
const shown = { frame: 0, fps: 0, latency: null, latencies: [] };
window.gaugehost = shown;

function post(path, body) {
  return fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain', 'X-Gaugehost-Token': token },
    body,
  });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// ---- the picture -------------------------------------------------------------------------
let waitingFor = null;  // {frame, since}: a change and the first frame that shows it
const frameTimes = [];

async function frameLoop() {
  let after = 0;
  for (;;) {
    try {
      const response = await fetch(`/api/frame?after=${after}`, { cache: 'no-store' });
      if (!response.ok) { await sleep(300); continue; }
      const frame = Number(response.headers.get('X-Frame'));
      const picture = await createImageBitmap(await response.blob());
      if (canvas.width !== picture.width || canvas.height !== picture.height) {
        canvas.width = picture.width;
        canvas.height = picture.height;
      }
      context.drawImage(picture, 0, 0);
      picture.close();
      after = frame;
      const now = performance.now();
      shown.frame = frame;
      canvas.dataset.frame = String(frame);
      frameTimes.push(now);
      while (frameTimes.length && now - frameTimes[0] > 1000) frameTimes.shift();
      if (waitingFor && frame >= waitingFor.frame) {
        shown.latency = now - waitingFor.since;
        shown.latencies.push(shown.latency);
        $('latency').textContent = `${shown.latency.toFixed(0)} ms`;
        waitingFor = null;
      }
    } catch (e) {
      await sleep(300);
    }
  }
}

setInterval(() => {
  const now = performance.now();
  while (frameTimes.length && now - frameTimes[0] > 1000) frameTimes.shift();
  shown.fps = frameTimes.length;
  $('fps').textContent = `${shown.fps}/s`;
  $('frame').textContent = String(shown.frame);
}, 250);

canvas.addEventListener('click', async (event) => {
  const box = canvas.getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * canvas.width / box.width);
  const y = Math.floor((event.clientY - box.top) * canvas.height / box.height);
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  $('pointer').textContent = `Clicked the panel at ${x}, ${y}.`;
  await post('/api/click', `${x},${y}`);
});

// ---- tokens ------------------------------------------------------------------------------
const controls = new Map();  // name -> {slider, box, busy, queued, held}

function stepOf(low, high) {
  if (Number.isInteger(low) && Number.isInteger(high) && high - low <= 10) return 1;
  return (high - low) / 1000;
}

// Sends a token's value, one request at a time per token: the newest value waits for the one
// under way, and values between are dropped.
async function send(name, value) {
  const control = controls.get(name);
  if (control.busy) { control.queued = value; return; }
  control.busy = true;
  const since = performance.now();
  try {
    const response = await post('/api/set', `${name}=${value}`);
    if (response.ok) {
      const { frame } = await response.json();
      waitingFor = { frame, since };
      control.box.classList.remove('bad');
    } else {
      control.box.classList.add('bad');
      control.box.title = await response.text();
    }
  } finally {
    control.busy = false;
    if (control.queued !== undefined) {
      const next = control.queued;
      control.queued = undefined;
      send(name, next);
    }
  }
}

function addControl(container, name, label, unit, low, high, title) {
  const id = `token-${name}`;
  const caption = document.createElement('label');
  caption.htmlFor = id;
  caption.textContent = label;
  caption.title = title;
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.id = id;
  slider.min = String(low);
  slider.max = String(high);
  slider.step = String(stepOf(low, high));
  slider.value = String(low);
  const box = document.createElement('input');
  box.type = 'number';
  box.step = 'any';
  box.value = String(low);
  box.setAttribute('aria-label', `${label} value`);
  const units = document.createElement('span');
  units.className = 'unit';
  units.textContent = unit;
  const control = { slider, box, busy: false, queued: undefined, held: false };
  controls.set(name, control);
  slider.addEventListener('input', () => {
    box.value = slider.value;
    send(name, slider.value);
  });
  slider.addEventListener('pointerdown', () => { control.held = true; });
  slider.addEventListener('pointerup', () => { control.held = false; });
  box.addEventListener('change', () => {
    if (box.value === '') return;
    slider.value = box.value;
    send(name, box.value);
  });
  box.addEventListener('focus', () => { control.held = true; });
  box.addEventListener('blur', () => { control.held = false; });
  if (low === null) slider.hidden = true;
  container.append(caption, slider, box, units);
}

// ---- status: events, faults, script, token values ----------------------------------------
let eventsSeen = 0;
let names = new Map();  // token number -> name

// The gauges taken off after a fault, each with a button that loads it again; rebuilt only when
// they change, so a button is not replaced under the pointer.
let faultsShown = '';
function showFaults(faults, down) {
  const key = JSON.stringify([faults, down]);
  if (key === faultsShown) return;
  faultsShown = key;
  const box = $('faults');
  box.hidden = faults.length === 0 && !down;
  const lines = faults.map((f) => {
    const p = document.createElement('p');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'reload';
    button.dataset.gauge = f.gauge;
    button.textContent = `Load ${f.gauge} again`;
    button.addEventListener('click', async () => {
      button.disabled = true;
      const response = await post('/api/reload', f.gauge);
      if (!response.ok) {
        button.disabled = false;
        button.title = await response.text();
      }
    });
    p.append(`${f.message} `, button);
    return p;
  });
  if (down) {
    const p = document.createElement('p');
    p.textContent = down;
    lines.push(p);
  }
  box.replaceChildren(...lines);
}

function showStatus(status) {
  $('server-fps').textContent = `${status.fps}/s`;
  showFaults(status.faults, status.down);
  const list = $('events');
  for (const old of list.querySelectorAll('li.new')) old.classList.remove('new');
  for (const e of status.events) {
    eventsSeen = Math.max(eventsSeen, e.n);
    const item = document.createElement('li');
    item.value = e.n;
    item.className = 'new';
    let text = `key event ${e.event} (value ${e.value}) from ${e.gauge}`;
    if (e.token !== undefined) {
      const named = names.get(e.token);
      text += ` → switch: token ${e.token}${named ? ` (${named})` : ''} = ${e.to}`;
    }
    item.textContent = text;
    list.prepend(item);
  }
  while (list.children.length > 200) list.lastChild.remove();
  for (const [name, value] of Object.entries(status.tokens).concat(Object.entries(status.raw))) {
    const control = controls.get(name);
    if (!control || control.held || control.busy) continue;
    const text = typeof value === 'number' ? String(Number(value.toPrecision(6))) : String(value);
    if (control.box.value !== text) {
      control.box.value = text;
      control.slider.value = text;
    }
  }
  if (status.script) {
    const s = status.script;
    $('script-frame').textContent = `frame ${s.frame} of ${s.frames}${s.finished ? ' (end)' : s.playing ? ' (playing)' : ''}`;
    $('play').disabled = s.playing;
    $('pause').disabled = !s.playing;
    $('rewind').disabled = false;
    const error = $('script-error');
    error.hidden = !s.error;
    error.textContent = s.error;
  }
}

async function statusLoop() {
  for (;;) {
    try {
      const response = await fetch(`/api/status?events=${eventsSeen}`, { cache: 'no-store' });
      if (response.ok) showStatus(await response.json());
    } catch (e) {
      // the server may be restarting; try again
    }
    await sleep(200);
  }
}

// ---- start -------------------------------------------------------------------------------
async function start() {
  const info = await (await fetch('/api/info', { cache: 'no-store' })).json();
  canvas.width = info.width;
  canvas.height = info.height;
  names = new Map(info.tokens.map((t) => [t.token, t.name]));
  for (const t of info.tokens) {
    addControl($('tokens'), t.name, t.name, t.unit, t.low, t.high, `token ${t.token}`);
  }
  $('unnamed-title').hidden = info.unnamed.length === 0;
  for (const number of info.unnamed) {
    addControl($('unnamed'), String(number), `token ${number}`, '', null, null, `token ${number}`);
  }
  if (info.script) {
    $('script-name').textContent = `${info.script} (${info.script_frames} frames)`;
    $('script-name').classList.remove('dim');
    $('play').disabled = false;
  }
  for (const action of ['play', 'pause', 'rewind']) {
    $(action).addEventListener('click', () => post('/api/script', action));
  }
  $('get-state').addEventListener('click', async () => {
    const box = $('state');
    box.hidden = false;
    box.textContent = 'asking the panel…';
    const response = await fetch('/api/state', { cache: 'no-store' });
    const text = await response.text();
    try {
      box.textContent = JSON.stringify(JSON.parse(text), null, 1);
    } catch (e) {
      box.textContent = text;
    }
  });
  frameLoop();
  statusLoop();
}

start();
