// The page of `gaugehost serve`: the panel picture, fetched frame after frame, the token
// sliders, clicks on the picture, the key events, the script buttons and the JSON state.
// Every request that changes something carries the page's token (a header no other site can
// set without the server's consent, which it never gives).
'use strict';

const token = document.querySelector('meta[name="gaugehost-token"]').content;
const canvas = document.getElementById('panel');
const context = canvas.getContext('2d');
const $ = (id) => document.getElementById(id);

// What the tests and the benchmark read: the frame shown, pictures drawn and drawn per second,
// the time spent decoding and drawing them, and the time from the last slider change to the
// first picture that shows it.
const shown = { frame: 0, drawn: 0, drawing: 0, fps: 0, latency: null, latencies: [] };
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
let lastDrawn = { frame: 0, at: 0 };  // the newest picture drawn, and when
const frameTimes = [];

// The time from a change to the picture that shows it.
function showLatency(ms) {
  shown.latency = ms;
  shown.latencies.push(ms);
  $('latency').textContent = `${ms.toFixed(0)} ms`;
}

// A change the server will show in `frame`, made at `since`: its picture may already be drawn,
// when the picture came before the answer to the change.
function awaitFrame(frame, since) {
  if (lastDrawn.frame >= frame) {
    showLatency(lastDrawn.at - since);
    waitingFor = null;
  } else {
    waitingFor = { frame, since };
  }
}

// The next change is asked for (askFrame, frames.js) before this one is put on the canvas, so
// the server waits for it meanwhile.

async function frameLoop() {
  let next = askFrame(0);
  for (;;) {
    let after = shown.frame;
    try {
      const response = await next;
      if (response && response.status === 204) {
        // Nothing changed: the picture shown is that frame's too, and a change waited for
        // showed nothing new.
        after = Number(response.headers.get('X-Frame'));
        shown.frame = after;
        if (waitingFor && after >= waitingFor.frame) waitingFor = null;
        next = askFrame(after);
        continue;
      }
      if (!response || !response.ok) {
        await sleep(300);
        next = askFrame(after);
        continue;
      }
      const frame = Number(response.headers.get('X-Frame'));
      next = askFrame(frame);
      const start = performance.now();
      await putChange(response, canvas, context);
      const now = performance.now();
      shown.drawing += now - start;
      shown.frame = frame;
      shown.drawn += 1;
      canvas.dataset.frame = String(frame);
      if (!document.body.dataset.ready) {
        // Ready: the whole panel is on the canvas. A script waits for this before a screenshot.
        document.body.dataset.ready = 'true';
        window.dispatchEvent(new CustomEvent('gaugehost-ready', { detail: { frame } }));
      }
      frameTimes.push(now);
      while (frameTimes.length && now - frameTimes[0] > 1000) frameTimes.shift();
      lastDrawn = { frame, at: now };
      if (waitingFor && frame >= waitingFor.frame) {
        showLatency(now - waitingFor.since);
        waitingFor = null;
      }
    } catch (e) {
      // A picture that could not be decoded: the whole panel again.
      shown.frame = 0;
      await sleep(300);
      next = askFrame(0);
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
  const pointer = $('pointer');
  const response = await post('/api/click', `${x},${y}`);
  // The server checks a click against the panel as it stands (a reload may have changed it).
  const refused = !response.ok;
  pointer.textContent = refused
    ? `The click at ${x}, ${y} was refused: ${(await response.text()).replace(/^gaugehost: /, '').trim()}`
    : `Clicked the panel at ${x}, ${y}.`;
  pointer.classList.toggle('error', refused);
});

// ---- tokens ------------------------------------------------------------------------------
const controls = new Map();  // name -> {slider, box, toggle, busy, queued, held}

function stepOf(low, high) {
  if (Number.isInteger(low) && Number.isInteger(high) && high - low <= 10) return 1;
  return (high - low) / 1000;
}

// Why a value cannot be sent, shown under the tokens until the next good one.
function showTokenNote(text) {
  const note = $('token-note');
  note.textContent = text;
  note.hidden = !text;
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
      awaitFrame(frame, since);
      control.box?.classList.remove('bad');
      showTokenNote('');
    } else {
      const why = await response.text();
      control.box?.classList.add('bad');
      if (control.box) control.box.title = why;
      showTokenNote(why);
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

function addCaption(container, id, label, title) {
  const caption = document.createElement('label');
  caption.htmlFor = id;
  caption.textContent = label;
  caption.title = title;
  container.append(caption);
}

function addUnit(container, unit) {
  const units = document.createElement('span');
  units.className = 'unit';
  units.textContent = unit;
  container.append(units);
}

// A token with a slider and a number box (unnamed tokens: the box alone).
function addControl(container, name, label, unit, low, high, title) {
  const id = `token-${name}`;
  addCaption(container, id, label, title);
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.id = id;
  slider.min = String(low);
  slider.max = String(high);
  slider.step = String(stepOf(low, high));
  slider.value = String(low);
  // A text box rather than a number box: the browser would drop what it cannot read (1e999)
  // without a word, and cut long values behind its arrows.
  const box = document.createElement('input');
  box.type = 'text';
  box.inputMode = 'decimal';
  box.spellcheck = false;
  box.value = String(low ?? 0);
  box.setAttribute('aria-label', `${label} value`);
  const control = { slider, box, busy: false, queued: undefined, held: false };
  controls.set(name, control);
  slider.addEventListener('input', () => {
    box.value = slider.value;
    send(name, slider.value);
  });
  slider.addEventListener('pointerdown', () => { control.held = true; });
  slider.addEventListener('pointerup', () => { control.held = false; });
  box.addEventListener('change', () => {
    const text = box.value.trim();
    if (text === '') return;
    const value = Number(text);
    if (!Number.isFinite(value)) {
      const why = Number.isNaN(value) ? `${text} is not a number` : `${text} is too large for a token (at most ±1.7976931348623157e308)`;
      box.classList.add('bad');
      box.title = why;
      showTokenNote(`${label}: ${why}; the gauges keep the value they had.`);
      return;
    }
    slider.value = String(value);
    send(name, text);
  });
  box.addEventListener('focus', () => { control.held = true; });
  box.addEventListener('blur', () => { control.held = false; });
  if (low === null) slider.hidden = true;
  container.append(slider, box);
  addUnit(container, unit);
}

// A token a switch flips between 0 and 1: a toggle, as the simulator's switch is.
function addToggle(container, name, label, unit, title) {
  const id = `token-${name}`;
  addCaption(container, id, label, title);
  const toggle = document.createElement('input');
  toggle.type = 'checkbox';
  toggle.id = id;
  toggle.className = 'toggle';
  toggle.setAttribute('role', 'switch');
  const state = document.createElement('span');
  state.className = 'toggle-state';
  state.textContent = 'off';
  const pair = document.createElement('span');
  pair.className = 'toggle-pair';
  pair.append(toggle, state);
  const control = { toggle, state, busy: false, queued: undefined, held: false };
  controls.set(name, control);
  toggle.addEventListener('change', () => {
    state.textContent = toggle.checked ? 'on' : 'off';
    send(name, toggle.checked ? '1' : '0');
  });
  container.append(pair);
  addUnit(container, unit);
}

// Under a token, the elements that read it and what it moves there, gauge by gauge.
function addReaders(container, by) {
  const line = document.createElement('p');
  line.className = 'readers';
  line.textContent = by && by.length ? by.join('; ') : 'read by no element';
  container.append(line);
}

// ---- status: events, faults, script, token values ----------------------------------------
let eventsSeen = 0;
let loadsSeen = null;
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

// Where the key events go, and whether the simulator answers them.
function showOutput(output) {
  $('output-box').hidden = !output;
  if (!output) return;
  $('output-target').textContent = `to ${output.target}`;
  const link = $('output-link');
  link.textContent = !output.connected ? 'not connected'
    : output.answers ? 'connected, the simulator answers' : 'connected, no answer lately';
  link.className = output.connected && output.answers ? '' : 'error';
  $('output-counts').textContent = `${output.sent} sent, ${output.answered} answered, ${output.failed} failed` +
    (output.dropped ? `, ${output.dropped} dropped (too many waiting)` : '');
  $('output-last').textContent = output.last_sent
    ? `last: ${output.last_sent}${output.last_answer ? `; it reads ${output.last_answer} (${output.round_trip_ms} ms)` : ''}` : '';
  const error = $('output-error');
  error.hidden = !output.error;
  error.textContent = output.error ? `last error: ${output.error}` : '';
}

// Where the simulator's values come from and how they come; which tokens the page holds.
function showInput(input) {
  $('input-box').hidden = !input;
  if (!input) return;
  // One sender is read: the one --input-from names, or the first heard; the others are refused.
  const sender = !input.sender ? ''
    : input.sender_given ? `, sent by ${input.sender}` : `, sent by ${input.sender} (the first heard)`;
  $('input-source').textContent = `from ${input.source}${sender}`;
  $('input-rate').textContent = `${input.rate} datagrams/s, ${input.datagrams} in all`;
  // The server says when the link is lost (--input-timeout): the gauges then show NO DATA.
  const age = $('input-age');
  age.textContent = input.age === null ? 'waiting for data: the gauges show NO DATA'
    : !input.live ? `no data for ${Math.floor(input.age)} s: the link is lost, the gauges show NO DATA` : 'receiving';
  age.className = input.live ? '' : 'error';
  const dropped = input.dropped ? `${input.dropped} dropped by the system (more than it could hold)` : 'none dropped';
  $('input-bad').textContent = `${input.bad ? `${input.bad} bad (the last: ${input.error})` : 'none bad'}, ${dropped}`;
  const refused = $('input-refused');
  refused.hidden = input.refused === 0;
  refused.className = input.refused ? 'error' : '';
  refused.textContent = input.refused
    ? `${input.refused} refused from other senders (the last: ${input.refused_from}, ${input.refused_from_count} of its datagrams)`
    : '';
  const held = input.held.map((t) => names.get(t) ?? `token ${t}`);
  $('input-held').hidden = held.length === 0;
  $('input-held-names').textContent = `Set here, not from the simulator: ${held.join(', ')}.`;
  const fed = new Set(input.fed.map((t) => names.get(t) ?? String(t)));
  const mine = new Set(held);
  for (const [name, control] of controls) {
    const caption = document.querySelector(`label[for="token-${name}"]`);
    if (!caption) continue;
    caption.classList.toggle('fed', fed.has(name) && !mine.has(name));
    caption.classList.toggle('held', mine.has(name));
  }
}

// What loading the layout had to say (a gauge outside the panel or larger than it, a line of the
// panel file passed over), shown until a load says otherwise.
let warningsShown = '';
function showWarnings(warnings) {
  const key = JSON.stringify(warnings);
  if (key === warningsShown) return;
  warningsShown = key;
  const box = $('warnings');
  box.hidden = warnings.length === 0;
  box.replaceChildren(...warnings.map((w) => {
    const p = document.createElement('p');
    p.textContent = w;
    return p;
  }));
}

function showStatus(status) {
  // The layout editor (editor.js) follows the configuration in force from here.
  window.dispatchEvent(new CustomEvent('gaugehost-status', { detail: status }));
  if (configSeen !== null && status.config !== configSeen) {
    configSeen = status.config;
    loadInfo();
  }
  showWarnings(status.warnings);
  $('server-fps').textContent = `${status.fps}/s`;
  // serve --watch: what it loaded again last, or why it could not.
  const watch = $('watch');
  watch.hidden = !status.watch || !(status.watch.error || status.watch.note);
  if (status.watch) {
    watch.textContent = status.watch.error || status.watch.note;
    watch.classList.toggle('error', Boolean(status.watch.error));
  }
  showInput(status.input);
  showOutput(status.output);
  showFaults(status.faults, status.down);
  const list = $('events');
  // The panel loaded anew (a flight rewound): its key events start over, numbered from 1, and
  // come whole with the next status.
  const reloaded = loadsSeen !== null && status.loads !== loadsSeen;
  loadsSeen = status.loads;
  if (reloaded) {
    // Said in the list itself, so the numbers starting again from 1 are no surprise.
    const note = document.createElement('li');
    note.className = 'note';
    note.textContent = `the panel was loaded again at ${new Date().toLocaleTimeString()}: ` +
      'its key events are counted from 1 again';
    list.replaceChildren(note);
    eventsSeen = 0;
  }
  for (const old of list.querySelectorAll('li.new')) old.classList.remove('new');
  for (const e of reloaded ? [] : status.events) {
    eventsSeen = Math.max(eventsSeen, e.n);
    const item = document.createElement('li');
    item.value = e.n;
    item.className = 'new';
    let text = `key event ${e.event} (value ${e.value}) from ${e.gauge}`;
    if (e.token !== undefined) {
      const named = names.get(e.token);
      text += ` → switch: token ${e.token}${named ? ` (${named})` : ''} = ${e.to}`;
    }
    // What went to the simulator, or why nothing did; a recording's, as it was recorded.
    if (e.out) text += e.out.startsWith('recorded: ') ? ` → ${e.out} to the simulator` : ` → simulator: ${e.out}`;
    item.textContent = text;
    list.prepend(item);
  }
  while (list.children.length > 200) list.lastChild.remove();
  for (const [name, value] of Object.entries(status.tokens).concat(Object.entries(status.raw))) {
    const control = controls.get(name);
    if (!control || control.held || control.busy) continue;
    if (control.toggle) {
      const on = value !== 0;
      if (control.toggle.checked !== on) {
        control.toggle.checked = on;
        control.state.textContent = on ? 'on' : 'off';
      }
      continue;
    }
    // The value as typed or sent where it fits the box (the shortest text that reads back as
    // it); a long one from a ramp to seven significant digits, every digit in its tooltip.
    const whole = String(value);
    const text = whole.length <= 10 ? whole : String(Number(value.toPrecision(7)));
    control.box.title = whole;
    if (control.box.value !== text && !control.box.classList.contains('bad')) {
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
// The panel's names and what reads them, as the configuration in force gives them: asked for at
// the start and again whenever a reload puts another configuration in force.
let configSeen = null;
async function loadInfo() {
  const info = await (await fetch('/api/info', { cache: 'no-store' })).json();
  // The picture's size from the start; later the pictures bring their own (a canvas given a size
  // is cleared, and the server sends a whole picture only when the size changes).
  if (configSeen === null) {
    canvas.width = info.width;
    canvas.height = info.height;
  }
  configSeen = info.config;
  names = new Map(info.tokens.map((t) => [t.token, t.name]));
  controls.clear();
  $('tokens').replaceChildren();
  $('unnamed').replaceChildren();
  const switched = new Set(info.switches.map(([, token]) => token));
  for (const t of info.tokens) {
    if (switched.has(t.token) && t.low === 0 && t.high === 1) {
      addToggle($('tokens'), t.name, t.name, t.unit, `token ${t.token}, flipped by a switch`);
    } else {
      addControl($('tokens'), t.name, t.name, t.unit, t.low, t.high, `token ${t.token}`);
    }
    addReaders($('tokens'), info.readers[t.token]);
  }
  $('unnamed-title').hidden = info.unnamed.length === 0;
  for (const number of info.unnamed) {
    addControl($('unnamed'), String(number), `token ${number}`, '', null, null, `token ${number}`);
    addReaders($('unnamed'), info.readers[number]);
  }
  return info;
}

async function start() {
  const info = await loadInfo();
  if (info.script) {
    $('script-name').textContent = `${info.script} (${info.script_frames} frames)`;
    $('script-name').classList.remove('dim');
    $('play').disabled = false;
  }
  $('input-release').addEventListener('click', () => post('/api/release', ''));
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
