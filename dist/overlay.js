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
  $('cross-v').hidden = false;
  $('cross-h').hidden = false;
  dropPicture();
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
  $('veil').hidden = true;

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
  moveGuides(event.clientX, event.clientY);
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
  }
}

// A gesture made on the shell's still picture of the frame before the page
// took over, in frame pixels: taken as if made here.
function onStillGesture(gesture) {
  if (!gesture || typeof gesture !== 'object' || !state.meta || state.sent) return;
  if (gesture.cancel === true) {
    cancel();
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
