// The overlay page: the frozen desktop, on which the user drags a region,
// clicks a window or takes everything. It sends frame pixels, measured from
// the frame's top-left pixel, and at most one ending command per frame.
'use strict';

const state = {
  meta: null, // the FrameMeta in force; none until the first frame
  dragging: false, // a left-button drag is under way
  start: { x: 0, y: 0 }, // where the drag began, page pixels
  current: { x: 0, y: 0 }, // where the pointer is, page pixels
  sent: false, // the command that ends this frame has been sent
};

const MARGIN = 8; // readout distance from the selection and the window edges
const MIN_FRAME_PIXELS = 2; // a smaller selection is a click

const $ = (id) => document.getElementById(id);

// Frame pixels per page pixel.
function scale() {
  const shown = $('frame').getBoundingClientRect().width;
  if (!state.meta || !(shown > 0)) return 1;
  return state.meta.width / shown;
}

function isRecord() {
  return Boolean(state.meta && state.meta.record);
}

// ---------------------------------------------------------------------------
// Frames

function applyFrameMeta(meta) {
  state.meta = meta;
  state.sent = false;
  state.dragging = false;
  document.body.classList.remove('dragging');
  document.body.classList.toggle('record', meta.record === true);
  document.documentElement.style.setProperty('--dim', String(meta.dim));
  $('sel').hidden = true;
  $('readout').hidden = true;
  $('veil').hidden = false;
  clearShade();
  $('cross-v').hidden = false;
  $('cross-h').hidden = false;
  placeHint(meta.monitor);
  dropPicture();
}

// The hint sits 40 px above the bottom of the monitor under the pointer,
// centred on it: over two monitors, the middle of the window is their seam.
// Without a monitor, on the whole window. Placed in shares of the window,
// which the frame fills: the window's size when the frame comes may not be
// its size yet (a window laid over the desktop is resized after), and the
// hint follows every later change of it.
function placeHint(monitor) {
  const hint = $('hint');
  const area = ['x', 'y', 'width', 'height'].map((key) => Number(monitor?.[key]));
  const frame = [Number(state.meta?.width), Number(state.meta?.height)];
  if (!area.every(Number.isFinite) || !(area[2] > 0 && area[3] > 0) || !frame.every((side) => side > 0)) {
    hint.style.removeProperty('left');
    hint.style.removeProperty('bottom');
    return;
  }
  const [x, y, width, height] = area;
  const percent = (part, whole) => `${(100 * part) / whole}%`;
  hint.style.left = percent(x + width / 2, frame[0]);
  hint.style.bottom = `calc(${percent(frame[1] - (y + height), frame[1])} + 40px)`;
}

// The picture of an earlier frame goes at once: until the new one is in,
// the veil over the black page is all there is to see. Hidden rather than
// taken out of the layout, so that the scale holds for a drag meanwhile.
function dropPicture() {
  const frame = $('frame');
  frame.classList.add('pending');
  frame.removeAttribute('src');
}

// Every load asks a new address, so no earlier picture is reused; the
// window is shown once the picture is in, or failed to come. A loaded
// picture is decoded before it is shown and reported: the window then shows
// it at its first paint instead of decoding it after being shown. A picture
// that did not come stays hidden.
// Only the latest load reports: a new address makes the decode of the one
// before fail, and that failure must not pass for the new frame's answer.
let frameLoads = 0;

function loadFrame() {
  const frame = $('frame');
  const load = ++frameLoads;
  const report = () => {
    if (load === frameLoads) reportReady();
  };
  const reveal = () => {
    if (load !== frameLoads) return;
    frame.classList.remove('pending');
    repaintShade();
    reportReady();
  };
  frame.onload = () => frame.decode().then(reveal, reveal);
  frame.onerror = report;
  frame.src = `${vexlo.frameUrl}?t=${Date.now()}`;
}

function reportReady() {
  send('overlay_ready');
}

function onFrame(meta) {
  if (!meta || typeof meta !== 'object') return;
  applyFrameMeta(meta);
  loadFrame();
}

// ---------------------------------------------------------------------------
// Selection

function selection() {
  return {
    x: Math.min(state.start.x, state.current.x),
    y: Math.min(state.start.y, state.current.y),
    width: Math.abs(state.current.x - state.start.x),
    height: Math.abs(state.current.y - state.start.y),
  };
}

function drawSelection() {
  const rect = selection();
  const sel = $('sel');
  sel.style.left = `${rect.x}px`;
  sel.style.top = `${rect.y}px`;
  sel.style.width = `${rect.width}px`;
  sel.style.height = `${rect.height}px`;
  sel.hidden = false;
  paintShade(rect);
}

function showReadout(rect) {
  const s = scale();
  const readout = $('readout');
  readout.textContent = `${Math.round(rect.width * s)} × ${Math.round(rect.height * s)}`;
  readout.hidden = false;
  placeReadout(readout, rect);
}

// Above the selection; below it when there is no room above; inside it, near
// its top, when there is no room below either; never past the window's edges.
function placeReadout(readout, rect) {
  const { width, height } = readout.getBoundingClientRect();
  let left = rect.x;
  let top = rect.y - height - MARGIN;
  if (top < MARGIN) top = rect.y + rect.height + MARGIN;
  if (top + height > window.innerHeight - MARGIN) top = Math.max(MARGIN, rect.y + MARGIN);
  if (left + width > window.innerWidth - MARGIN) left = window.innerWidth - width - MARGIN;
  left = Math.max(MARGIN, left);
  readout.style.left = `${left}px`;
  readout.style.top = `${top}px`;
}

function moveGuides(x, y) {
  $('cross-v').style.left = `${x}px`;
  $('cross-h').style.top = `${y}px`;
}

// ---------------------------------------------------------------------------
// Shade: the selection's look over the veil, drawn on canvas tiles: the
// picture undimmed inside it, its white edge and the dashed dark ring just
// outside. The page's picture is the size of the whole desktop, and
// repainting all of it at every pointer move falls seconds behind the
// pointer on a large desktop drawn without a GPU; so a move repaints only
// strips around the edges that moved. A web view repaints the box around
// all it was given for one frame, so each frame gets one compact piece:
// the strips across the vertical edges, or those across the horizontal
// ones, or the readout, by turns. Each strip is drawn with the selection
// as it is now, so the corner under the pointer shows with the first.
// Each canvas repaints the box around everything drawn on it in a frame,
// hence tiles: a strip touches one column or one row of them.

const TILE = 240; // tile side, page pixels; a whole number of dash periods
const DASH = 3; // dash and gap of the ring, page pixels
const PHASES = ['x', 'y', 'readout'];

const shade = {
  tiles: [], // { canvas, context, x, y, width, height } in device pixels
  columns: 0,
  width: 0, // the window in device pixels
  height: 0,
  ratio: 1, // device pixels per page pixel
  used: new Set(), // tiles drawn on since the last clearing
  patterns: null, // the ring's dashes: { across, down }
  target: null, // the selection to show, page pixels
  // For each edge, the range of places (device pixels) where it may be
  // drawn on some tile; none before the first selection.
  spread: null,
  readout: '', // the selection the readout was placed for
  next: 0, // the phase to draw next
  drawnForFrame: false, // a piece was drawn since the last frame began
  frame: 0, // the pending animation frame
};

// The tiles for the window as it is now; made anew when its size or the
// display's scale changed.
function layoutShade() {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(window.innerWidth * ratio);
  const height = Math.round(window.innerHeight * ratio);
  if (shade.tiles.length && width === shade.width && height === shade.height && ratio === shade.ratio) return;
  const holder = $('shade');
  holder.replaceChildren();
  shade.tiles = [];
  shade.used.clear();
  shade.width = width;
  shade.height = height;
  shade.ratio = ratio;
  shade.spread = null;
  shade.patterns = null;
  const side = Math.round(TILE * ratio);
  shade.columns = Math.ceil(width / side);
  for (let y = 0; y < height; y += side) {
    for (let x = 0; x < width; x += side) {
      const canvas = document.createElement('canvas');
      canvas.width = Math.min(side, width - x);
      canvas.height = Math.min(side, height - y);
      canvas.style.left = `${x / ratio}px`;
      canvas.style.top = `${y / ratio}px`;
      canvas.style.width = `${canvas.width / ratio}px`;
      canvas.style.height = `${canvas.height / ratio}px`;
      holder.append(canvas);
      shade.tiles.push({ canvas, context: null, x, y, width: canvas.width, height: canvas.height });
    }
  }
}

// The ring's dashes as fill patterns, anchored at each tile's corner: the
// tiles start on whole dash periods, so the dashes run on across them.
function ringPatterns(context) {
  if (shade.patterns) return shade.patterns;
  const dash = Math.max(1, Math.round(DASH * shade.ratio));
  const make = (across) => {
    const tile = document.createElement('canvas');
    tile.width = across ? 2 * dash : 1;
    tile.height = across ? 1 : 2 * dash;
    const c = tile.getContext('2d');
    c.fillStyle = 'rgba(0, 0, 0, 0.55)';
    c.fillRect(0, 0, across ? dash : 1, across ? 1 : dash);
    return context.createPattern(tile, 'repeat');
  };
  shade.patterns = { across: make(true), down: make(false) };
  return shade.patterns;
}

function deviceRect(rect) {
  const r = shade.ratio;
  return {
    x0: Math.round(rect.x * r),
    y0: Math.round(rect.y * r),
    x1: Math.round((rect.x + rect.width) * r),
    y1: Math.round((rect.y + rect.height) * r),
  };
}

function overlap(a, b) {
  const r = { x0: Math.max(a.x0, b.x0), y0: Math.max(a.y0, b.y0), x1: Math.min(a.x1, b.x1), y1: Math.min(a.y1, b.y1) };
  return r.x0 < r.x1 && r.y0 < r.y1 ? r : null;
}

// The width of the edge lines, and the room they take on either side of
// an edge: the white line inside, the ring two lines out.
function lineWidth() {
  return Math.max(1, Math.round(shade.ratio));
}

// Draws the selection `sel` on one tile, within `area` (device pixels).
function paintTile(tile, area, sel) {
  const part = overlap(area, { x0: tile.x, y0: tile.y, x1: tile.x + tile.width, y1: tile.y + tile.height });
  if (!part) return;
  tile.context ??= tile.canvas.getContext('2d');
  const c = tile.context;
  shade.used.add(tile);
  const fill = (rect, style) => {
    const r = overlap(part, rect);
    if (!r) return;
    c.fillStyle = style;
    c.fillRect(r.x0 - tile.x, r.y0 - tile.y, r.x1 - r.x0, r.y1 - r.y0);
  };
  c.clearRect(part.x0 - tile.x, part.y0 - tile.y, part.x1 - part.x0, part.y1 - part.y0);
  // The picture itself where the selection is: the veil under the tiles
  // dims everything else.
  const inside = overlap(part, sel);
  const frame = $('frame');
  if (inside && frame.complete && frame.naturalWidth > 0 && !frame.classList.contains('pending')) {
    const kx = frame.naturalWidth / shade.width;
    const ky = frame.naturalHeight / shade.height;
    const w = inside.x1 - inside.x0;
    const h = inside.y1 - inside.y0;
    c.drawImage(frame, inside.x0 * kx, inside.y0 * ky, w * kx, h * ky, inside.x0 - tile.x, inside.y0 - tile.y, w, h);
  }
  const line = lineWidth();
  const white = 'rgba(255, 255, 255, 0.95)';
  const { x0, y0, x1, y1 } = sel;
  fill({ x0, y0, x1, y1: y0 + line }, white);
  fill({ x0, y0: y1 - line, x1, y1 }, white);
  fill({ x0, y0, x1: x0 + line, y1 }, white);
  fill({ x0: x1 - line, y0, x1, y1 }, white);
  const { across, down } = ringPatterns(c);
  const ring = { x0: x0 - 2 * line, y0: y0 - 2 * line, x1: x1 + 2 * line, y1: y1 + 2 * line };
  fill({ x0: ring.x0, y0: ring.y0, x1: ring.x1, y1: ring.y0 + line }, across);
  fill({ x0: ring.x0, y0: ring.y1 - line, x1: ring.x1, y1: ring.y1 }, across);
  fill({ x0: ring.x0, y0: ring.y0 + line, x1: ring.x0 + line, y1: ring.y1 - line }, down);
  fill({ x0: ring.x1 - line, y0: ring.y0 + line, x1: ring.x1, y1: ring.y1 - line }, down);
}

function paintArea(area, sel) {
  const visible = overlap(area, { x0: 0, y0: 0, x1: shade.width, y1: shade.height });
  if (!visible) return;
  const side = Math.round(TILE * shade.ratio);
  for (let row = Math.floor(visible.y0 / side); row * side < visible.y1; ++row) {
    for (let column = Math.floor(visible.x0 / side); column * side < visible.x1; ++column) {
      paintTile(shade.tiles[row * shade.columns + column], visible, sel);
    }
  }
}

const EDGES = { x: ['x0', 'x1'], y: ['y0', 'y1'] };

// The strips around the edges of one axis that are not yet where the
// selection has them: from every place such an edge may be drawn to its
// new one, across all places the other axis's edges may be drawn.
function stripsOf(axis, sel) {
  const spread = shade.spread;
  const m = 3 * lineWidth();
  const [p0, p1] = EDGES[axis === 'x' ? 'y' : 'x'];
  const lo = Math.min(spread[p0].lo, sel[p0]) - m;
  const hi = Math.max(spread[p1].hi, sel[p1]) + m;
  const strips = [];
  for (const edge of EDGES[axis]) {
    const { lo: from, hi: to } = spread[edge];
    if (from === sel[edge] && to === sel[edge]) continue;
    const a = Math.min(from, sel[edge]) - m;
    const b = Math.max(to, sel[edge]) + m;
    strips.push(axis === 'x' ? { x0: a, x1: b, y0: lo, y1: hi } : { x0: lo, x1: hi, y0: a, y1: b });
  }
  return strips;
}

function readoutKey(rect) {
  return `${rect.x} ${rect.y} ${rect.width} ${rect.height}`;
}

// Whether that phase has something to draw for the target.
function phaseDue(phase) {
  if (phase === 'readout') return shade.readout !== readoutKey(shade.target);
  return stripsOf(phase, deviceRect(shade.target)).length > 0;
}

function drawPhase(phase) {
  const rect = shade.target;
  if (phase === 'readout') {
    shade.readout = readoutKey(rect);
    showReadout(rect);
    return;
  }
  const sel = deviceRect(rect);
  for (const strip of stripsOf(phase, sel)) paintArea(strip, sel);
  const other = phase === 'x' ? 'y' : 'x';
  for (const edge of EDGES[phase]) shade.spread[edge] = { lo: sel[edge], hi: sel[edge] };
  for (const edge of EDGES[other]) {
    const { lo, hi } = shade.spread[edge];
    shade.spread[edge] = { lo: Math.min(lo, sel[edge]), hi: Math.max(hi, sel[edge]) };
  }
}

// Draws the next piece that is due, if any; true when one was drawn.
function drawNextPiece() {
  for (let i = 0; i < PHASES.length; ++i) {
    const phase = PHASES[(shade.next + i) % PHASES.length];
    if (!phaseDue(phase)) continue;
    drawPhase(phase);
    shade.next = (PHASES.indexOf(phase) + 1) % PHASES.length;
    shade.drawnForFrame = true;
    return true;
  }
  return false;
}

// A frame begins: what was drawn since the last one is painted in it;
// otherwise the next piece is drawn for it.
function onShadeFrame() {
  shade.frame = 0;
  if (!shade.drawnForFrame) drawNextPiece();
  shade.drawnForFrame = false;
  if (PHASES.some(phaseDue)) shade.frame = requestAnimationFrame(onShadeFrame);
}

// Shows the selection `rect` (page pixels): at once where it can, else
// piece by piece over the next frames.
function paintShade(rect) {
  layoutShade();
  shade.target = rect;
  if (!shade.spread) {
    // The first selection of a frame is small, or shown in one go.
    const sel = deviceRect(rect);
    const m = 3 * lineWidth();
    paintArea({ x0: sel.x0 - m, y0: sel.y0 - m, x1: sel.x1 + m, y1: sel.y1 + m }, sel);
    shade.spread = {};
    for (const edge of ['x0', 'x1', 'y0', 'y1']) shade.spread[edge] = { lo: sel[edge], hi: sel[edge] };
    shade.readout = readoutKey(rect);
    showReadout(rect);
    shade.drawnForFrame = true;
  } else if (!shade.drawnForFrame) {
    drawNextPiece();
  }
  if (!shade.frame) shade.frame = requestAnimationFrame(onShadeFrame);
}

// Everything still due, drawn now: the selection is final.
function flushShade() {
  if (!shade.target) return;
  for (const phase of PHASES) {
    if (phaseDue(phase)) drawPhase(phase);
  }
}

// Nothing of a selection stays on the tiles.
function clearShade() {
  for (const tile of shade.used) tile.context.clearRect(0, 0, tile.width, tile.height);
  shade.used.clear();
  shade.spread = null;
  shade.target = null;
  shade.readout = '';
  if (shade.frame) cancelAnimationFrame(shade.frame);
  shade.frame = 0;
  shade.drawnForFrame = false;
}

// The picture came while a selection was shown: its inside is drawn anew.
function repaintShade() {
  if (!shade.spread) return;
  const sel = deviceRect(shade.target);
  const m = 3 * lineWidth();
  const s = shade.spread;
  const area = {
    x0: Math.min(s.x0.lo, sel.x0) - m,
    y0: Math.min(s.y0.lo, sel.y0) - m,
    x1: Math.max(s.x1.hi, sel.x1) + m,
    y1: Math.max(s.y1.hi, sel.y1) + m,
  };
  paintArea(area, sel);
  for (const edge of ['x0', 'x1', 'y0', 'y1']) s[edge] = { lo: sel[edge], hi: sel[edge] };
}

// ---------------------------------------------------------------------------
// Ending commands

function send(command, args) {
  // Answers are not read, and a failure changes nothing here.
  vexlo.invoke(command, args).catch(() => {});
}

function sendEnding(command, args) {
  state.sent = true;
  send(command, args);
}

function finish() {
  flushShade();
  const rect = selection();
  const s = scale();
  const small = rect.width * s < MIN_FRAME_PIXELS || rect.height * s < MIN_FRAME_PIXELS;
  const scaled = { x: rect.x * s, y: rect.y * s, width: rect.width * s, height: rect.height * s };
  if (isRecord()) {
    if (small) {
      sendEnding('overlay_record_point', { x: state.current.x * s, y: state.current.y * s, what: 'window' });
    } else {
      sendEnding('overlay_record_region', scaled);
    }
  } else if (small) {
    cancel();
  } else {
    sendEnding('overlay_finish', scaled);
  }
}

function takeAll() {
  if (state.sent) return;
  if (isRecord()) sendEnding('overlay_record_point', { x: 0, y: 0, what: 'screen' });
  else sendEnding('overlay_take_all');
}

function cancel() {
  if (state.sent) return;
  sendEnding('overlay_cancel');
}

// ---------------------------------------------------------------------------
// Pointer and keys

function onPointerDown(event) {
  if (event.button === 2) {
    cancel();
    return;
  }
  if (event.button !== 0 || state.sent) return;
  state.dragging = true;
  document.body.classList.add('dragging');
  state.start = { x: event.clientX, y: event.clientY };
  state.current = { x: event.clientX, y: event.clientY };
  try {
    document.body.setPointerCapture(event.pointerId);
  } catch {
    // A pointer that is no longer active cannot be captured; the drag goes
    // on inside the window.
  }
  drawSelection();
}

function onPointerMove(event) {
  // A button pressed while another is held comes as a move (a chorded
  // press): the right button cancels during a drag too.
  if (event.button === 2 && (event.buttons & 2) !== 0) {
    cancel();
    return;
  }
  // Transparent while dragging: moved then, they would only add to what
  // each frame repaints.
  if (!state.dragging) moveGuides(event.clientX, event.clientY);
  if (!state.dragging || state.sent) return;
  state.current = { x: event.clientX, y: event.clientY };
  drawSelection();
}

function onPointerUp(event) {
  if (!state.dragging || state.sent) return;
  state.dragging = false;
  state.current = { x: event.clientX, y: event.clientY };
  finish();
}

function onKeyDown(event) {
  if (event.key === 'Escape') {
    cancel();
  } else if (event.key === ' ' || event.code === 'Space') {
    event.preventDefault();
    takeAll();
  } else if (event.key === 'Enter') {
    if (!$('sel').hidden && !state.sent) finish();
  } else if (event.key === 'Tab' || event.code === 'Tab') {
    // It would move the focus out of the page, which would take that for
    // the window losing it: inside the overlay Tab does nothing (with Shift
    // too, which WebKitGTK does not name Tab).
    event.preventDefault();
  }
}

// A gesture made on the shell's still picture of the frame before the page
// took over, in frame pixels: taken as if made here (Space there took
// everything; Escape and the right button cancelled).
function onStillGesture(gesture) {
  if (!gesture || typeof gesture !== 'object' || !state.meta || state.sent) return;
  if (gesture.cancel === true) {
    cancel();
    return;
  }
  if (gesture.all === true) {
    takeAll();
    return;
  }
  const s = scale();
  const point = (p) => ({ x: Number(p?.x) / s, y: Number(p?.y) / s });
  const start = point(gesture.from);
  const current = point(gesture.to);
  // Each coordinate finite is not enough: far-apart ones make a width past
  // what a number holds.
  const far = (a, b) => !Number.isFinite(Math.abs(a - b) * s);
  if (![start.x, start.y, current.x, current.y].every(Number.isFinite)) return;
  if (far(start.x, current.x) || far(start.y, current.y)) return;
  state.dragging = false;
  document.body.classList.add('dragging');
  state.start = start;
  state.current = current;
  drawSelection();
  finish();
}

function onFocusLost() {
  if (!state.sent && !state.dragging) cancel();
}

function start() {
  window.addEventListener('pointerdown', onPointerDown);
  window.addEventListener('pointermove', onPointerMove);
  window.addEventListener('pointerup', onPointerUp);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('contextmenu', (event) => event.preventDefault());
  window.addEventListener('blur', onFocusLost);
  vexlo.listen('vexlo://frame', onFrame);
  vexlo.listen('vexlo://still-gesture', onStillGesture);
  vexlo
    .invoke('frame_meta')
    .then((meta) => {
      if (meta !== null) onFrame(meta);
    })
    .catch(() => {});
}

start();
