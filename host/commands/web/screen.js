// The panel alone, for a tablet or a second screen: the picture scaled to fit the screen at the
// panel's aspect, a touch (or a click) a click on the gauge under it at once, the screen kept
// awake where the browser allows it. The pictures come as they come to the desk page (app.js):
// /api/frame answers with the rectangles that changed since the frame the page has.
'use strict';

const token = document.querySelector('meta[name="gaugehost-token"]').content;
const access = document.querySelector('meta[name="gaugehost-access"]').content;
const canvas = document.getElementById('panel');
const context = canvas.getContext('2d');
const note = document.getElementById('note');
const fullScreen = document.getElementById('full-screen');

// What the tests read: the frame shown, pictures drawn, taps sent and refused, the wake lock.
const shown = { frame: 0, drawn: 0, taps: 0, refused: 0, access, wakeLock: 'not asked' };
window.gaugehost = shown;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

let noteTimer = null;
function showNote(text, ms = 0) {
  clearTimeout(noteTimer);
  noteTimer = null;
  note.textContent = text;
  note.hidden = !text;
  if (text && ms) {
    noteTimer = setTimeout(() => {
      note.hidden = true;
      noteTimer = null;
    }, ms);
  }
}

// ---- the picture, as large as the screen allows ----------------------------------------
function fit() {
  const width = window.innerWidth, height = window.innerHeight;
  const scale = Math.min(width / canvas.width, height / canvas.height);
  const w = Math.floor(canvas.width * scale), h = Math.floor(canvas.height * scale);
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  canvas.style.left = `${Math.floor((width - w) / 2)}px`;
  canvas.style.top = `${Math.floor((height - h) / 2)}px`;
}
window.addEventListener('resize', fit);
window.addEventListener('orientationchange', fit);

async function frameLoop() {
  let next = askFrame(0);
  for (;;) {
    let after = shown.frame;
    try {
      const response = await next;
      if (response && response.status === 204) {
        after = Number(response.headers.get('X-Frame'));
        shown.frame = after;
        next = askFrame(after);
        continue;
      }
      if (!response || !response.ok) {
        if (response && response.status === 401) {
          showNote('This screen is not paired (any more): open a pairing address that serve printed.');
        } else {
          showNote('The panel server does not answer; trying again.');
        }
        await sleep(response && response.status === 401 ? 3000 : 500);
        next = askFrame(after);
        continue;
      }
      const frame = Number(response.headers.get('X-Frame'));
      next = askFrame(frame);
      if (await putChange(response, canvas, context)) fit();
      shown.frame = frame;
      shown.drawn += 1;
      if (!document.body.dataset.ready) {
        document.body.dataset.ready = 'true';
        showNote('');
        keepAwake();
      } else if (!note.hidden && !noteTimer) {
        showNote('');
      }
    } catch (e) {
      // A picture that could not be decoded: the whole panel again.
      shown.frame = 0;
      await sleep(300);
      next = askFrame(0);
    }
  }
}

// ---- touches and clicks ------------------------------------------------------------------
// On pointerdown, not click: a finger's click would wait for the browser to rule out a double
// tap or a scroll. Every finger is a click of its own.
canvas.addEventListener('pointerdown', async (event) => {
  if (event.pointerType === 'mouse' && event.button !== 0) return;
  event.preventDefault();
  keepAwake();
  if (access !== 'control') {
    showNote('This screen is paired to view the panel only.', 2500);
    return;
  }
  const box = canvas.getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * canvas.width / box.width);
  const y = Math.floor((event.clientY - box.top) * canvas.height / box.height);
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  shown.taps += 1;
  const response = await fetch('/api/click', {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain', 'X-Gaugehost-Token': token },
    body: `${x},${y}`,
  }).catch(() => null);
  if (!response || !response.ok) {
    shown.refused += 1;
    const why = response ? (await response.text()).replace(/^gaugehost: /, '').trim() : 'no answer';
    showNote(`The touch at ${x}, ${y} was refused: ${why}`, 4000);
  }
});
document.addEventListener('contextmenu', (event) => event.preventDefault());
document.addEventListener('dblclick', (event) => event.preventDefault());

// ---- full screen, on request -------------------------------------------------------------
// The browser enters full screen only on a gesture: a button, where the browser can do it at
// all and the page is not full screen yet. It goes after a while, so it covers no gauge for
// long, and comes back with a touch beside the panel or on leaving full screen.
let buttonTimer = null;
function showFullScreenButton() {
  clearTimeout(buttonTimer);
  fullScreen.hidden = !document.fullscreenEnabled || Boolean(document.fullscreenElement);
  if (!fullScreen.hidden) buttonTimer = setTimeout(() => { fullScreen.hidden = true; }, 10000);
}
document.body.addEventListener('pointerdown', (event) => {
  if (event.target === document.body) showFullScreenButton();
});
fullScreen.addEventListener('click', () => {
  document.documentElement.requestFullscreen({ navigationUI: 'hide' }).catch((e) => showNote(`No full screen: ${e.message}`, 4000));
  keepAwake();
});
document.addEventListener('fullscreenchange', () => {
  showFullScreenButton();
  fit();
});
showFullScreenButton();

// ---- keeping the screen awake --------------------------------------------------------------
// A wake lock, where the browser has one (it gives it to pages of https or of the machine
// itself); it is let go when the page is hidden, so it is asked for again when it shows.
let wakeLock = null;
async function keepAwake() {
  if (!('wakeLock' in navigator)) {
    shown.wakeLock = 'not offered';
    return;
  }
  if (wakeLock || document.visibilityState !== 'visible') return;
  try {
    wakeLock = await navigator.wakeLock.request('screen');
    shown.wakeLock = 'held';
    wakeLock.addEventListener('release', () => {
      wakeLock = null;
      shown.wakeLock = 'released';
    });
  } catch (e) {
    shown.wakeLock = `refused: ${e.message}`;
  }
}
document.addEventListener('visibilitychange', keepAwake);

fit();
frameLoop();
