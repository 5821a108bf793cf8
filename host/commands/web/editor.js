// The layout editor of `gaugehost serve`'s page: the panel's gauges moved, sized, added and
// removed on a picture of the panel, the panel's size and background changed, and the layout
// saved into the panel file (POST /api/layout), which the panel then loads again.
//
// The edited layout is drawn on a canvas of its own over the live picture: each gauge's pixels
// are taken from the live picture where the server draws it and drawn where the edit puts it, so
// the needles go on moving while a gauge is dragged. Only what changed is sent, as edits of the
// file's lines against the layout the page loaded, with the mark of the file it came from: a file
// changed on disk since is not overwritten unless the builder says so.
'use strict';

(() => {
  const token = document.querySelector('meta[name="gaugehost-token"]').content;
  const $ = (id) => document.getElementById(id);
  const live = $('panel');
  const view = $('layout');
  const context = view.getContext('2d');

  // Panel pixels shown around the panel, where a gauge outside it can still be seen and taken.
  const Margin = 40;
  const SnapDistance = 6;  // screen pixels within which an edge snaps to another
  const HandleSize = 9;    // screen pixels
  const MostUndo = 200;

  const state = {
    active: false,
    base: null,        // the layout as the server gave it (/api/layout), which the edits are made on
    sources: new Map(),  // gauge number -> where the live picture shows it now {x, y, w, h}
    layout: null,      // the edited layout: {width, height, background, gauges: [...]}
    undo: [],
    redo: [],
    selected: null,    // key of the selected gauge
    drag: null,
    guides: [],        // snapped edges shown while dragging: {x} or {y}
    modules: null,
    added: 0,          // for the keys of added gauges
    saving: false,
    awaitConfig: null, // a save's configuration, to be loaded when it is in force
    lastNudge: {},     // the gauge the last arrow key moved, and when
    modulesShown: '',
    warningsShown: '',
  };
  // What a test reads: whether the editor is on, its warnings and the edits a save would send.
  window.gaugehostLayout = {
    get active() { return state.active; },
    warnings: () => layoutWarnings().map((w) => w.text),
    edits: () => editsText(false),
    origin: Margin,
  };

  // ---- the layout ---------------------------------------------------------------------------
  // A gauge is drawn at min(1, w / its width, h / its height) of its own size (the host's rule); w
  // and h may each be missing (null).
  function scaleOf(g) {
    let scale = 1;
    if (g.w !== null) scale = Math.min(scale, g.w / g.gw);
    if (g.h !== null) scale = Math.min(scale, g.h / g.gh);
    return scale;
  }
  // Where the gauge's picture lies on the panel.
  function drawn(g) {
    const s = scaleOf(g);
    return { x: g.x, y: g.y, w: Math.round(g.gw * s), h: Math.round(g.gh * s) };
  }
  // The box the file gives it (what a simulator fills): w x h, or the drawn size where not given.
  function box(g) {
    const d = drawn(g);
    return { x: g.x, y: g.y, w: g.w ?? d.w, h: g.h ?? d.h };
  }

  const copy = (layout) => ({ ...layout, gauges: layout.gauges.map((g) => ({ ...g })) });

  function fromBase(base) {
    return {
      width: base.width,
      height: base.height,
      background: base.background.toUpperCase(),
      gauges: base.gauges.map((g) => ({
        key: `n${g.number}`, number: g.number, module: g.module, gauge: g.gauge, line: g.line,
        x: g.x, y: g.y, w: g.w, h: g.h, gw: g.gauge_width, gh: g.gauge_height,
      })),
    };
  }

  const selectedGauge = () => state.layout?.gauges.find((g) => g.key === state.selected) ?? null;

  // The edits that make the base into the edited layout, one a line as the server reads them.
  function editsText(overwrite) {
    const base = state.base, layout = state.layout;
    if (!base || !layout) return '';
    const lines = [];
    const size = (v) => (v === null ? '-' : String(v));
    const now = new Map(layout.gauges.filter((g) => g.number !== null).map((g) => [g.number, g]));
    for (const g of base.gauges) if (!now.has(g.number)) lines.push(['remove', g.number]);
    for (const g of base.gauges) {
      const e = now.get(g.number);
      if (e && (e.x !== g.x || e.y !== g.y || e.w !== g.w || e.h !== g.h)) {
        lines.push(['place', g.number, e.x, e.y, size(e.w), size(e.h)]);
      }
    }
    for (const g of layout.gauges) {
      if (g.number === null) lines.push(['add', g.module, g.gauge, g.x, g.y, size(g.w), size(g.h)]);
    }
    if (layout.width !== base.width || layout.height !== base.height) lines.push(['size', layout.width, layout.height]);
    if (layout.background !== base.background.toUpperCase()) lines.push(['background', layout.background]);
    if (lines.length === 0) return '';
    const head = [['mark', base.mark]];
    if (overwrite) head.push(['overwrite']);
    return head.concat(lines).map((f) => f.join('\t')).join('\n') + '\n';
  }

  // What the host says of a layout it loads (scripts/panel_layout.cpp), in its words: a gauge
  // wholly outside the panel or larger than it, and a gauge drawn over one before it.
  function layoutWarnings() {
    const layout = state.layout;
    if (!layout) return [];
    const out = [];
    const panel = `the panel (${layout.width} x ${layout.height} pixels)`;
    layout.gauges.forEach((g, k) => {
      const d = drawn(g);
      if (d.x >= layout.width || d.y >= layout.height || d.x + d.w <= 0 || d.y + d.h <= 0) {
        out.push({ key: g.key, kind: 'outside', text: `gauge ${g.gauge} (${d.w} x ${d.h} pixels at ${d.x}, ${d.y}) lies wholly outside ${panel} and is not seen` });
      } else if (d.w > layout.width || d.h > layout.height) {
        out.push({ key: g.key, kind: 'outside', text: `gauge ${g.gauge} is drawn ${d.w} x ${d.h} pixels, larger than ${panel}; only part of it is seen` });
      }
      for (let j = 0; j < k; j += 1) {
        const u = drawn(layout.gauges[j]);
        const left = Math.max(d.x, u.x), right = Math.min(d.x + d.w, u.x + u.w);
        const upper = Math.max(d.y, u.y), lower = Math.min(d.y + d.h, u.y + u.h);
        if (left < right && upper < lower) {
          const under = layout.gauges[j];
          const line = under.line ? ` (line ${under.line})` : '';
          out.push({ key: g.key, kind: 'overlap', text: `gauge ${g.gauge} is drawn over gauge ${under.gauge}${line} in ${right - left} x ${lower - upper} pixels; there only ${g.gauge} is seen and takes the clicks` });
          break;
        }
      }
    });
    return out;
  }

  // ---- changes and undo --------------------------------------------------------------------
  // Every change goes through here: the layout before it is kept for Undo.
  function change(apply, merge = false) {
    const before = copy(state.layout);
    apply(state.layout);
    if (JSON.stringify(before) === JSON.stringify(state.layout)) return;
    if (!merge) {
      state.undo.push(before);
      if (state.undo.length > MostUndo) state.undo.shift();
    }
    state.redo = [];
    refresh();
  }

  function undo() {
    state.lastNudge = {};
    if (!state.undo.length) return;
    state.redo.push(copy(state.layout));
    state.layout = state.undo.pop();
    if (!selectedGauge()) state.selected = null;
    refresh();
  }

  function redo() {
    state.lastNudge = {};
    if (!state.redo.length) return;
    state.undo.push(copy(state.layout));
    state.layout = state.redo.pop();
    if (!selectedGauge()) state.selected = null;
    refresh();
  }

  // ---- drawing -----------------------------------------------------------------------------
  // Canvas pixels per screen pixel, for handles and snapping that keep their size on screen.
  function perScreenPixel() {
    const rect = view.getBoundingClientRect();
    return rect.width > 0 ? view.width / rect.width : 1;
  }

  function draw() {
    const layout = state.layout;
    if (!state.active || !layout) return;
    const width = layout.width + 2 * Margin, height = layout.height + 2 * Margin;
    if (view.width !== width || view.height !== height) {
      view.width = width;
      view.height = height;
    }
    const px = perScreenPixel();
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = '#151617';
    context.fillRect(0, 0, width, height);
    context.translate(Margin, Margin);
    context.fillStyle = `#${layout.background}`;
    context.fillRect(0, 0, layout.width, layout.height);
    const warned = new Map(layoutWarnings().map((w) => [w.key, w.kind]));
    for (const g of layout.gauges) {
      const d = drawn(g);
      const from = g.number !== null ? state.sources.get(g.number) : null;
      if (from && from.w > 0 && from.h > 0) {
        // The part of the source on the live picture, drawn at the same part of the new place.
        const x0 = Math.max(from.x, 0), y0 = Math.max(from.y, 0);
        const x1 = Math.min(from.x + from.w, live.width), y1 = Math.min(from.y + from.h, live.height);
        if (x1 > x0 && y1 > y0) {
          const sx = d.w / from.w, sy = d.h / from.h;
          context.drawImage(live, x0, y0, x1 - x0, y1 - y0,
            d.x + (x0 - from.x) * sx, d.y + (y0 - from.y) * sy, (x1 - x0) * sx, (y1 - y0) * sy);
        }
      } else {
        context.fillStyle = 'rgba(120, 130, 140, 0.35)';
        context.fillRect(d.x, d.y, d.w, d.h);
        context.fillStyle = '#e4e2de';
        context.font = `${Math.max(11, Math.min(18, d.h / 6))}px "DejaVu Sans", sans-serif`;
        context.fillText(g.gauge, d.x + 6, d.y + Math.max(14, Math.min(22, d.h / 4)), Math.max(d.w - 12, 10));
      }
      const kind = warned.get(g.key);
      context.lineWidth = (kind ? 2 : 1) * px;
      context.strokeStyle = kind === 'outside' ? '#ff8a7a' : kind === 'overlap' ? '#e0c870' : 'rgba(228, 226, 222, 0.45)';
      context.setLineDash(kind ? [6 * px, 4 * px] : []);
      context.strokeRect(d.x + 0.5 * px, d.y + 0.5 * px, d.w - px, d.h - px);
    }
    context.setLineDash([]);
    // The panel's edge, over whatever crosses it.
    context.lineWidth = px;
    context.strokeStyle = 'rgba(228, 226, 222, 0.6)';
    context.strokeRect(-0.5 * px, -0.5 * px, layout.width + px, layout.height + px);
    const g = selectedGauge();
    if (g) {
      const b = box(g), d = drawn(g);
      if (b.w !== d.w || b.h !== d.h) {
        // The box the file gives, larger than the picture the host draws in it.
        context.setLineDash([3 * px, 3 * px]);
        context.strokeStyle = '#7fc97f';
        context.strokeRect(b.x, b.y, b.w, b.h);
        context.setLineDash([]);
      }
      context.lineWidth = 2 * px;
      context.strokeStyle = '#7fc97f';
      context.strokeRect(d.x, d.y, d.w, d.h);
      const size = HandleSize * px;
      context.fillStyle = '#7fc97f';
      for (const [hx, hy] of corners(b)) context.fillRect(hx - size / 2, hy - size / 2, size, size);
    }
    context.strokeStyle = 'rgba(127, 201, 127, 0.8)';
    context.lineWidth = px;
    for (const guide of state.guides) {
      context.beginPath();
      if (guide.x !== undefined) {
        context.moveTo(guide.x, -Margin);
        context.lineTo(guide.x, layout.height + Margin);
      } else {
        context.moveTo(-Margin, guide.y);
        context.lineTo(layout.width + Margin, guide.y);
      }
      context.stroke();
    }
  }

  // Top-left, top-right, bottom-left, bottom-right.
  const corners = (b) => [[b.x, b.y], [b.x + b.w, b.y], [b.x, b.y + b.h], [b.x + b.w, b.y + b.h]];

  function frameLoop() {
    if (!state.active) return;
    draw();
    requestAnimationFrame(frameLoop);
  }

  // ---- the pointer ------------------------------------------------------------------------
  // A pointer's place in panel pixels (fractions kept).
  function panelPoint(event) {
    const rect = view.getBoundingClientRect();
    return {
      x: (event.clientX - rect.left) * view.width / rect.width - Margin,
      y: (event.clientY - rect.top) * view.height / rect.height - Margin,
    };
  }

  function hit(point) {
    const px = perScreenPixel();
    const g = selectedGauge();
    if (g) {
      const reach = HandleSize * px;
      const found = corners(box(g)).findIndex(([hx, hy]) => Math.abs(point.x - hx) <= reach && Math.abs(point.y - hy) <= reach);
      if (found >= 0) return { gauge: g, corner: found };
    }
    // The gauge drawn last is on top.
    for (let k = state.layout.gauges.length - 1; k >= 0; k -= 1) {
      const d = drawn(state.layout.gauges[k]);
      if (point.x >= d.x && point.x < d.x + d.w && point.y >= d.y && point.y < d.y + d.h) {
        return { gauge: state.layout.gauges[k], corner: -1 };
      }
    }
    return null;
  }

  // The edges a moving edge may snap to: the panel's and the other gauges'.
  function edgesBut(key) {
    const xs = [0, state.layout.width], ys = [0, state.layout.height];
    for (const g of state.layout.gauges) {
      if (g.key === key) continue;
      const d = drawn(g);
      xs.push(d.x, d.x + d.w);
      ys.push(d.y, d.y + d.h);
    }
    return { xs, ys };
  }

  // The nearest of the edges `own` (positions of the moving thing's edges, as offsets from v) to
  // snap to: another's edge within reach, else the grid; returns the snapped v and the guide.
  function snapAxis(v, own, edges, axis) {
    const reach = SnapDistance * perScreenPixel();
    if ($('layout-edges').checked) {
      let best = null;
      for (const offset of own) {
        for (const e of edges) {
          const distance = Math.abs(v + offset - e);
          if (distance <= reach && (!best || distance < best.distance)) best = { distance, v: e - offset, at: e };
        }
      }
      if (best) return { v: best.v, guide: { [axis]: best.at } };
    }
    if ($('layout-grid').checked) {
      const grid = gridSize();
      return { v: Math.round((v + own[0]) / grid) * grid - own[0], guide: null };
    }
    return { v: Math.round(v), guide: null };
  }

  function gridSize() {
    const n = Number($('layout-grid-size').value);
    return Number.isInteger(n) && n >= 2 && n <= 200 ? n : 8;
  }

  view.addEventListener('pointerdown', (event) => {
    if (!state.active || event.button !== 0) return;
    // The keys (arrows, Undo) are the picture's from here, wherever the focus was.
    view.focus({ preventScroll: true });
    const point = panelPoint(event);
    const found = hit(point);
    state.selected = found ? found.gauge.key : null;
    showSelected();
    if (!found) return;
    view.setPointerCapture(event.pointerId);
    const g = found.gauge;
    state.drag = {
      key: g.key, corner: found.corner, start: point, before: copy(state.layout),
      x: g.x, y: g.y, box: box(g), moved: false,
    };
    event.preventDefault();
  });

  view.addEventListener('pointermove', (event) => {
    const drag = state.drag;
    if (!drag) {
      if (state.active) {
        const found = hit(panelPoint(event));
        view.style.cursor = !found ? 'default' : found.corner < 0 ? 'move' : found.corner === 0 || found.corner === 3 ? 'nwse-resize' : 'nesw-resize';
      }
      return;
    }
    const point = panelPoint(event);
    const g = state.layout.gauges.find((e) => e.key === drag.key);
    if (!g) return;
    drag.moved = true;
    const edges = edgesBut(g.key);
    if (drag.corner < 0) {
      const d = drawn(g);
      const sx = snapAxis(drag.x + point.x - drag.start.x, [0, d.w], edges.xs, 'x');
      const sy = snapAxis(drag.y + point.y - drag.start.y, [0, d.h], edges.ys, 'y');
      g.x = Math.round(sx.v);
      g.y = Math.round(sy.v);
      state.guides = [sx.guide, sy.guide].filter(Boolean);
    } else {
      resize(g, drag, point, edges, event.shiftKey || event.altKey);
    }
    refresh();
  });

  // From a corner: the opposite one stays. The gauge's aspect is kept (free with Shift or Alt),
  // and kept it is never made larger than its own size, as the host never draws it larger.
  function resize(g, drag, point, edges, free) {
    const b = drag.box;
    const left = drag.corner === 0 || drag.corner === 2, top = drag.corner === 0 || drag.corner === 1;
    const anchor = { x: left ? b.x + b.w : b.x, y: top ? b.y + b.h : b.y };
    const sx = snapAxis(point.x, [0], edges.xs, 'x'), sy = snapAxis(point.y, [0], edges.ys, 'y');
    let w = Math.max(1, Math.round(Math.abs(anchor.x - sx.v)));
    let h = Math.max(1, Math.round(Math.abs(anchor.y - sy.v)));
    state.guides = [sx.guide, sy.guide].filter(Boolean);
    if (!free) {
      const scale = Math.min(1, Math.max(w / g.gw, h / g.gh, 1 / Math.min(g.gw, g.gh)));
      w = Math.max(1, Math.round(g.gw * scale));
      h = Math.max(1, Math.round(g.gh * scale));
      // A guide shows only what the kept aspect let snap.
      state.guides = state.guides.filter((guide) => (guide.x !== undefined ? Math.abs(Math.abs(anchor.x - guide.x) - w) < 0.5
        : Math.abs(Math.abs(anchor.y - guide.y) - h) < 0.5));
    }
    g.w = w;
    g.h = h;
    g.x = left ? anchor.x - w : anchor.x;
    g.y = top ? anchor.y - h : anchor.y;
  }

  function endDrag() {
    const drag = state.drag;
    if (!drag) return;
    state.drag = null;
    state.guides = [];
    state.lastNudge = {};
    if (drag.moved && JSON.stringify(drag.before) !== JSON.stringify(state.layout)) {
      state.undo.push(drag.before);
      if (state.undo.length > MostUndo) state.undo.shift();
      state.redo = [];
    }
    refresh();
  }
  view.addEventListener('pointerup', endDrag);
  view.addEventListener('pointercancel', endDrag);

  // ---- the keyboard -----------------------------------------------------------------------
  document.addEventListener('keydown', (event) => {
    if (!state.active) return;
    // Keys typed into a field are the field's (a checkbox or a button takes none of these).
    const typing = event.target instanceof HTMLElement &&
      event.target.matches('input[type=text], input:not([type]), input[type=color], select, textarea');
    const key = event.key.toLowerCase();
    if ((event.ctrlKey || event.metaKey) && !typing) {
      if (key === 'z' && !event.shiftKey) { undo(); event.preventDefault(); }
      else if ((key === 'z' && event.shiftKey) || key === 'y') { redo(); event.preventDefault(); }
      return;
    }
    if (typing) return;
    const g = selectedGauge();
    const arrows = { arrowleft: [-1, 0], arrowright: [1, 0], arrowup: [0, -1], arrowdown: [0, 1] };
    if (g && arrows[key]) {
      const step = event.shiftKey ? 10 : 1;
      const [dx, dy] = arrows[key];
      // A run of nudges of one gauge is one step of Undo.
      const now = performance.now();
      const merge = state.lastNudge.key === g.key && now - state.lastNudge.at < 1500;
      state.lastNudge = { key: g.key, at: now };
      change((layout) => {
        const e = layout.gauges.find((x) => x.key === g.key);
        e.x += dx * step;
        e.y += dy * step;
      }, merge);
      event.preventDefault();
    } else if (g && (key === 'delete' || key === 'backspace')) {
      removeSelected();
      event.preventDefault();
    } else if (key === 'escape') {
      state.selected = null;
      refresh();
    }
  });

  // ---- the fields -------------------------------------------------------------------------
  function removeSelected() {
    const key = state.selected;
    if (!key) return;
    change((layout) => { layout.gauges = layout.gauges.filter((g) => g.key !== key); });
    state.selected = null;
    refresh();
  }

  // A field's number: whole for a place, above 0 for a size, '' for none where none is allowed.
  function fieldNumber(input, kind) {
    const text = input.value.trim();
    if (text === '' && kind === 'size') return { value: null };
    const value = Number(text);
    if (text === '' || !Number.isFinite(value)) return { why: `${text || 'nothing'} is not a number` };
    if (kind === 'place' && !Number.isInteger(value)) return { why: `${text} is not a whole number of pixels` };
    if (kind === 'size' && !(value > 0)) return { why: `${text} is not a size above 0` };
    if (kind === 'side' && !(Number.isInteger(value) && value >= 1)) return { why: `${text} is not a whole number of pixels from 1` };
    return { value };
  }

  function fieldChanged(id, field, kind) {
    const input = $(id);
    input.addEventListener('change', () => {
      const g = selectedGauge();
      if (!g) return;
      const { value, why } = fieldNumber(input, kind);
      input.classList.toggle('bad', Boolean(why));
      if (why) return note(`${field}: ${why}`, true);
      change((layout) => { layout.gauges.find((e) => e.key === g.key)[field] = value; });
    });
  }

  function showSelected() {
    const g = selectedGauge();
    $('layout-gauge').hidden = !g;
    $('layout-none').hidden = Boolean(g);
    if (!g) return;
    const d = drawn(g);
    $('layout-name').textContent = `${g.gauge} (${g.module}${g.number === null ? ', added' : `, gauge${String(g.number).padStart(2, '0')}`}): ` +
      `${g.gw} x ${g.gh} pixels, drawn ${d.w} x ${d.h}`;
    for (const [id, value] of [['layout-x', g.x], ['layout-y', g.y], ['layout-w', g.w], ['layout-h', g.h]]) {
      const input = $(id);
      if (document.activeElement !== input) {
        input.value = value === null ? '' : String(value);
        input.classList.remove('bad');
      }
    }
  }

  function note(text, bad = false) {
    const p = $('layout-note');
    p.textContent = text;
    p.hidden = !text;
    p.classList.toggle('error', bad);
  }

  // After every change: the fields, the buttons, the warnings, the picture.
  function refresh() {
    if (!state.layout) return;
    showSelected();
    const edits = editsText(false);
    const pending = edits ? edits.trim().split('\n').length - 1 : 0;
    $('layout-undo').disabled = state.undo.length === 0;
    $('layout-redo').disabled = state.redo.length === 0;
    $('layout-save').disabled = !state.base?.editable || pending === 0 || state.saving;
    $('layout-pending').textContent = pending ? `${pending} change${pending === 1 ? '' : 's'} not saved` : 'no changes to save';
    for (const [id, value] of [['layout-panel-w', state.layout.width], ['layout-panel-h', state.layout.height]]) {
      if (document.activeElement !== $(id)) $(id).value = String(value);
    }
    if (document.activeElement !== $('layout-background')) $('layout-background').value = `#${state.layout.background.toLowerCase()}`;
    showWarnings(layoutWarnings());
    showModules();
    draw();
  }

  // Made again only when they change (not at every step of a drag).
  function showWarnings(warnings) {
    const shown = JSON.stringify(warnings);
    if (shown === state.warningsShown) return;
    state.warningsShown = shown;
    const box = $('layout-warnings');
    box.hidden = warnings.length === 0;
    box.replaceChildren(...warnings.map((w) => {
      const p = document.createElement('p');
      p.textContent = w.text;
      p.className = w.kind;
      p.title = 'select this gauge (one far outside the panel is not in the picture: type its x and y)';
      // A gauge beyond the picture's margin is selected here, to be typed back onto the panel.
      p.addEventListener('click', () => {
        state.selected = w.key;
        refresh();
      });
      return p;
    }));
  }

  // ---- adding a gauge ---------------------------------------------------------------------
  async function loadModules() {
    const list = $('layout-modules');
    const option = document.createElement('option');
    option.textContent = 'looking at the modules of the folder…';
    list.replaceChildren(option);
    list.disabled = true;
    try {
      // Asked with the token: listing a module the panel does not run loads it, in a runner.
      const response = await fetch('/api/modules', {
        method: 'POST', headers: { 'Content-Type': 'text/plain', 'X-Gaugehost-Token': token }, cache: 'no-store',
      });
      if (!response.ok) throw new Error((await response.text()).replace(/^gaugehost: /, ''));
      state.modules = await response.json();
    } catch (e) {
      state.modules = { modules: [], more: 0, error: String(e.message || e) };
    }
    showModules();
  }

  function showModules() {
    const list = $('layout-modules');
    const found = state.modules;
    if (!found) return;
    const onPanel = new Set(state.layout.gauges.map((g) => g.gauge));
    // Made again only when what it shows changes, so that it does not change under the pointer.
    const shown = JSON.stringify([found, [...onPanel]]);
    if (shown === state.modulesShown) return;
    state.modulesShown = shown;
    const chosen = list.value;
    const options = found.modules.map((m) => {
      const option = document.createElement('option');
      option.value = m.module;
      if (m.error) {
        option.textContent = `${m.module}: cannot be loaded (${m.error})`;
        option.disabled = true;
      } else {
        const there = onPanel.has(m.gauge);
        option.textContent = `${m.gauge} (${m.module}), ${m.width} x ${m.height}${there ? ': on the panel' : ''}`;
        // The host runs one of each gauge.
        option.disabled = there;
      }
      return option;
    });
    const usable = options.filter((o) => !o.disabled);
    if (usable.length === 0) {
      // Said in the list's own place, where the builder looks.
      const option = document.createElement('option');
      option.value = '';
      option.textContent = found.error ? `the modules could not be listed: ${found.error}`
        : options.length ? 'all of them on the panel already' : 'no modules in the folder';
      option.disabled = true;
      options.unshift(option);
    }
    list.replaceChildren(...options);
    list.value = usable.some((o) => o.value === chosen) ? chosen : usable[0]?.value ?? '';
    list.disabled = usable.length === 0;
    $('layout-add').disabled = usable.length === 0;
    $('layout-more').hidden = !found.more;
    $('layout-more').textContent = found.more ? `and ${found.more} more modules, not listed` : '';
  }

  function addGauge() {
    const m = state.modules?.modules.find((e) => e.module === $('layout-modules').value && !e.error);
    if (!m) return;
    const layout = state.layout;
    // In the middle of the panel, shrunk to fit it where it is larger.
    const scale = Math.min(1, layout.width / m.width, layout.height / m.height);
    const w = scale < 1 ? Math.max(1, Math.floor(m.width * scale)) : null;
    const h = scale < 1 ? Math.max(1, Math.floor(m.height * scale)) : null;
    const key = `a${(state.added += 1)}`;
    change((l) => {
      l.gauges.push({
        key, number: null, module: m.module, gauge: m.gauge, line: 0,
        x: Math.max(0, Math.round((layout.width - (w ?? m.width)) / 2)),
        y: Math.max(0, Math.round((layout.height - (h ?? m.height)) / 2)),
        w, h, gw: m.width, gh: m.height,
      });
    });
    state.selected = key;
    refresh();
  }

  // ---- saving -----------------------------------------------------------------------------
  async function save(overwrite = false) {
    const body = editsText(overwrite);
    if (!body || state.saving) return;
    state.saving = true;
    // The configuration the save is made on: the one after it is the save's (the answer may come
    // after the panel has loaded it).
    const on = state.base.config;
    state.awaitConfig = on;
    refresh();
    note('saving…');
    try {
      const response = await fetch('/api/layout', {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain', 'X-Gaugehost-Token': token },
        body,
      });
      const text = await response.text();
      if (!response.ok) state.awaitConfig = null;
      if (response.status === 409 && !overwrite) {
        state.saving = false;
        if (window.confirm('The panel file changed on disk since it was loaded. Overwrite it?')) return save(true);
        note('Not saved: the panel file changed on disk since it was loaded. Save again to overwrite it.', true);
        return;
      }
      if (!response.ok) {
        note(`Not saved: ${text.replace(/^gaugehost: /, '').trim()}`, true);
        return;
      }
      // In force once the panel loads the file again; until then the edits stay as they are.
      if (state.awaitConfig === on) note('Saved. The panel loads the file again…');
    } catch (e) {
      state.awaitConfig = null;
      note(`Not saved: ${e.message || e}`, true);
    } finally {
      state.saving = false;
      refresh();
    }
  }

  // ---- the layout in force ----------------------------------------------------------------
  async function fetchLayout() {
    const response = await fetch('/api/layout', { cache: 'no-store' });
    if (!response.ok) throw new Error(await response.text());
    return response.json();
  }

  function takeSources(base) {
    state.sources = new Map(base.gauges.map((g) => {
      const s = Math.min(1, g.w === null ? 1 : g.w / g.gauge_width, g.h === null ? 1 : g.h / g.gauge_height);
      return [g.number, { x: g.x, y: g.y, w: Math.round(g.gauge_width * s), h: Math.round(g.gauge_height * s) }];
    }));
  }

  // A configuration put in force (a save loaded, or the file changed on disk under --watch): the
  // live picture shows its layout, so the gauges' pixels are taken from there. The edits start
  // from it when there are none, or when it is the save's own.
  async function configChanged() {
    let base;
    try {
      base = await fetchLayout();
    } catch (e) {
      return;
    }
    takeSources(base);
    const saved = state.awaitConfig !== null && base.config > state.awaitConfig;
    if (saved || !editsText(false)) {
      // The selected gauge stays selected (an added one has its number now).
      const selected = selectedGauge()?.gauge;
      state.base = base;
      state.layout = fromBase(base);
      state.undo = [];
      state.redo = [];
      state.selected = state.layout.gauges.find((g) => g.gauge === selected)?.key ?? null;
      if (saved) note(`Saved into ${base.panel ?? 'the panel file'}; the panel runs on it now.`);
      state.awaitConfig = null;
      showFile();
    } else {
      note('The panel file was loaded again (it changed on disk); your changes stand on the layout as it was, ' +
        'and a save asks before it overwrites the file.', true);
    }
    refresh();
  }

  function showFile() {
    const base = state.base;
    $('layout-file').textContent = base.editable
      ? 'Saving writes the panel file the panel was started with: only the lines of what changed.'
      : base.why;
    $('layout-file').classList.toggle('error', !base.editable);
  }

  let configSeen = null;
  window.addEventListener('gaugehost-status', (event) => {
    const config = event.detail.config;
    if (configSeen !== null && config !== configSeen && state.base) configChanged();
    configSeen = config;
  });

  // ---- on and off -------------------------------------------------------------------------
  async function enter() {
    const button = $('edit-layout');
    button.disabled = true;
    try {
      if (!state.base) {
        state.base = await fetchLayout();
        state.layout = fromBase(state.base);
        takeSources(state.base);
        showFile();
      }
    } catch (e) {
      button.disabled = false;
      button.title = `the layout could not be read: ${e.message || e}`;
      return;
    }
    state.active = true;
    document.body.classList.add('editing');
    view.hidden = false;
    live.hidden = true;
    $('layout-box').hidden = false;
    button.textContent = 'Done editing';
    button.disabled = false;
    button.setAttribute('aria-pressed', 'true');
    refresh();
    requestAnimationFrame(frameLoop);
    if (!state.modules) loadModules();
  }

  // The edits not saved stay for the next time.
  function leave() {
    state.active = false;
    state.drag = null;
    document.body.classList.remove('editing');
    view.hidden = true;
    live.hidden = false;
    $('layout-box').hidden = true;
    $('edit-layout').textContent = 'Edit layout';
    $('edit-layout').setAttribute('aria-pressed', 'false');
  }

  $('edit-layout').addEventListener('click', () => (state.active ? leave() : enter()));
  $('layout-undo').addEventListener('click', undo);
  $('layout-redo').addEventListener('click', redo);
  $('layout-save').addEventListener('click', () => save(false));
  $('layout-remove').addEventListener('click', removeSelected);
  $('layout-add').addEventListener('click', addGauge);
  $('layout-grid').addEventListener('change', refresh);
  $('layout-edges').addEventListener('change', refresh);
  fieldChanged('layout-x', 'x', 'place');
  fieldChanged('layout-y', 'y', 'place');
  fieldChanged('layout-w', 'w', 'size');
  fieldChanged('layout-h', 'h', 'size');
  for (const [id, field] of [['layout-panel-w', 'width'], ['layout-panel-h', 'height']]) {
    $(id).addEventListener('change', () => {
      const { value, why } = fieldNumber($(id), 'side');
      $(id).classList.toggle('bad', Boolean(why));
      if (why) return note(`panel ${field}: ${why}`, true);
      change((layout) => { layout[field] = value; });
    });
  }
  $('layout-background').addEventListener('change', () => {
    const colour = $('layout-background').value.replace('#', '').toUpperCase();
    if (/^[0-9A-F]{6}$/.test(colour)) change((layout) => { layout.background = colour; });
  });
  window.addEventListener('beforeunload', (event) => {
    if (editsText(false)) event.preventDefault();
  });
})();
