// What the page tests share: a loopback server for dist/ and the frozen
// frame, Debian's Chromium through playwright-core, and a mock native host
// injected before the page's scripts run. The mock records every command,
// answers from a table the test gives, can hold an answer back, and fires
// events.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(process.env.VEXLO_PAGES_DIST ?? path.join(here, '..', '..', 'dist'));
export const OUT = path.resolve(process.env.VEXLO_PAGES_OUT ?? fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-pages-')));
fs.mkdirSync(OUT, { recursive: true });

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// --- Pictures -----------------------------------------------------------

// An RGBA picture as PNG bytes; pixel(x, y) gives [r, g, b, a].
export function encodePng(width, height, pixel) {
  const row = width * 4 + 1;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; ++y) {
    raw[y * row] = 0; // no filter
    for (let x = 0; x < width; ++x) {
      const [r, g, b, a] = pixel(x, y);
      const at = y * row + 1 + x * 4;
      raw[at] = r;
      raw[at + 1] = g;
      raw[at + 2] = b;
      raw[at + 3] = a;
    }
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A made-up desktop: a blue-grey wallpaper with a few light "windows", so a
// rendered overlay shows the dimming and the selection on something.
export function desktopPicture(width, height) {
  const windows = [
    [0.08, 0.1, 0.42, 0.55, [236, 239, 244]],
    [0.5, 0.18, 0.92, 0.7, [250, 250, 250]],
    [0.2, 0.62, 0.6, 0.9, [45, 52, 64]],
  ].map(([x0, y0, x1, y1, colour]) => [x0 * width, y0 * height, x1 * width, y1 * height, colour]);
  return encodePng(width, height, (x, y) => {
    for (const [x0, y0, x1, y1, colour] of windows) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) {
        if (y < y0 + height * 0.03) return [90, 120, 170, 255]; // title bar
        return [...colour, 255];
      }
    }
    return [40 + Math.round((60 * x) / width), 70 + Math.round((50 * y) / height), 110, 255];
  });
}

// --- The loopback server ------------------------------------------------

// Serves the files of dist/ with the pages' content security policy, and
// "/frame" (any query) with the frame set by setFrame, or 404 without one;
// between holdFrames and releaseFrames its answers wait (a slow native side).
export async function startServer() {
  const frameRequests = [];
  let frame = null;
  let held = null; // the answers waiting for releaseFrames, while holding
  const answerFrame = (response) => {
    if (!frame) response.writeHead(404).end();
    else response.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' }).end(frame);
  };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/frame') {
      frameRequests.push(url.search);
      if (held) held.push(response);
      else answerFrame(response);
      return;
    }
    if (url.pathname === '/favicon.ico') {
      // The browser asks for it by itself; the pages have none.
      response.writeHead(204).end();
      return;
    }
    const file = path.resolve(DIST, `.${decodeURIComponent(url.pathname)}`);
    const type = CONTENT_TYPES[path.extname(file)];
    if (!file.startsWith(`${DIST}${path.sep}`) || !type || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response
      .writeHead(200, {
        'Content-Type': type,
        'Content-Security-Policy': contentSecurityPolicy(origin),
        'Cache-Control': 'no-store',
      })
      .end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    frameUrl: `${origin}/frame`,
    frameRequests,
    setFrame(png) {
      frame = png;
    },
    holdFrames() {
      held = held ?? [];
    },
    // Answers the waiting requests with the frame set now.
    releaseFrames() {
      const waiting = held ?? [];
      held = null;
      for (const response of waiting) answerFrame(response);
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// The policy the shells give both pages, with this server as the frame's
// address.
export function contentSecurityPolicy(origin) {
  return [
    "default-src 'self'",
    `img-src 'self' data: blob: vexlo: ${origin}/frame`,
    "style-src 'self' 'unsafe-inline'",
    "script-src 'self'",
  ].join('; ');
}

// --- The browser --------------------------------------------------------

export async function launchBrowser() {
  // playwright-core starts the browser with a fresh temporary profile
  // (--user-data-dir) of its own and removes it when the browser closes.
  return chromium.launch({
    executablePath: process.env.VEXLO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    // No session bus: the browser then starts no accessibility or other
    // daemons that could outlive the test.
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:', NO_AT_BRIDGE: '1' },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The mock native host. Runs in the page before its scripts. `answers`
// maps a command to {value}, {error}, {values: [...]} (one after the other,
// the last one repeated), {hold: true} (kept until the test releases it) or
// {bindingsFromCfg: {refuse: {accelerator: error}}} (save_config's answer
// made from the settings it was given).
function installMockHost({ answers, frameUrl }) {
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const mock = { calls: [], listeners: {}, answers, held: [] };
  const modes = [
    ['region', 'hotkey_region'],
    ['full', 'hotkey_full'],
    ['screen', 'hotkey_screen'],
    ['record', 'hotkey_record'],
  ];
  function bindingsOf(cfg, { refuse = {} }) {
    return modes.map(([mode, key]) => {
      const accelerator = String(cfg[key]).trim();
      const error = accelerator !== '' && Object.hasOwn(refuse, accelerator) ? refuse[accelerator] : null;
      return { mode, accelerator, ok: error === null, error };
    });
  }
  function answer(command, args) {
    let spec = mock.answers[command];
    if (spec === undefined) return Promise.reject(`unknown command ${command}`);
    if (spec.values) spec = { value: spec.values.length > 1 ? spec.values.shift() : spec.values[0] };
    if (spec.hold) return new Promise((resolve, reject) => mock.held.push({ command, resolve, reject }));
    if ('error' in spec) return Promise.reject(spec.error);
    if (spec.bindingsFromCfg) return Promise.resolve(bindingsOf(args.cfg, spec.bindingsFromCfg));
    return Promise.resolve(copy(spec.value));
  }
  window.vexloHost = {
    invoke(command, args) {
      mock.calls.push({ command, args: copy(args) });
      return answer(command, args);
    },
    listen(event, handler) {
      (mock.listeners[event] ??= []).push(handler);
    },
    hideWindow() {
      mock.calls.push({ command: 'hideWindow', args: null });
    },
    frameUrl,
  };
  mock.fire = (event, payload) => {
    for (const handler of mock.listeners[event] ?? []) handler(copy(payload));
  };
  // Settles the oldest held answer of a command (the newest with latest).
  mock.release = (command, outcome, latest = false) => {
    const at = latest
      ? mock.held.findLastIndex((held) => held.command === command)
      : mock.held.findIndex((held) => held.command === command);
    if (at < 0) throw new Error(`no held answer of ${command}`);
    const [held] = mock.held.splice(at, 1);
    if ('error' in outcome) held.reject(outcome.error);
    else held.resolve(copy(outcome.value));
  };
  window.__mock = mock;
}

// Opens a page of dist/ in a context of its own, with the mock host.
// Options: answers, viewport, deviceScaleFactor, colorScheme, clock (a
// start time: fake timers, paused until the test moves them), host (false:
// no vexloHost at all).
export async function openPage(browser, server, file, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 620, height: 760 },
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    colorScheme: options.colorScheme ?? 'dark',
  });
  if (options.clock !== undefined) {
    await context.clock.install({ time: options.clock });
    await context.clock.pauseAt(options.clock);
  }
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // A missing frame is a case the overlay tests make on purpose.
    if (message.type() === 'error' && !message.text().includes('404')) problems.push(`console error: ${message.text()}`);
  });
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(`${server.origin}/`) && !url.startsWith('data:')) problems.push(`outside request: ${url}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !response.url().startsWith(`${server.origin}/frame`)) {
      problems.push(`${response.status()} for ${response.url()}`);
    }
  });
  if (options.host !== false) {
    await page.addInitScript(installMockHost, { answers: options.answers ?? {}, frameUrl: server.frameUrl });
  }
  // Violations are recorded with or without the mock.
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  await page.goto(`${server.origin}/${file}`);
  return {
    page,
    context,
    clock: context.clock,
    // Every page error, console error, request outside the server and
    // violation of the content security policy seen so far.
    async problems() {
      const violations = await page.evaluate(() => window.__violations);
      return [...problems, ...violations.map((v) => `content security policy: ${v}`)];
    },
    close: () => context.close(),
  };
}

// Every command sent, or those of one name: [{command, args}].
export async function calls(page, command) {
  const all = await page.evaluate(() => window.__mock.calls);
  return command === undefined ? all : all.filter((call) => call.command === command);
}

export async function clearCalls(page) {
  await page.evaluate(() => {
    window.__mock.calls.length = 0;
  });
}

export function fire(page, event, payload) {
  return page.evaluate(([e, p]) => window.__mock.fire(e, p), [event, payload]);
}

export function setAnswer(page, command, spec) {
  return page.evaluate(([c, s]) => {
    window.__mock.answers[c] = s;
  }, [command, spec]);
}

export function release(page, command, outcome, { latest = false } = {}) {
  return page.evaluate(([c, o, l]) => window.__mock.release(c, o, l), [command, outcome, latest]);
}

// Polls the page until `check` (a page function) gives a truthy value;
// fails with `what` after 10 s. Polling from here keeps it working while the
// page's own timers are fake.
export async function until(page, check, arg, what = 'the page to get there') {
  const deadline = Date.now() + 10000;
  for (;;) {
    const value = await page.evaluate(check, arg);
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Waits until `count` commands named `command` were sent, and gives them.
export async function untilCalls(page, command, count) {
  await until(
    page,
    ([c, n]) => window.__mock.calls.filter((call) => call.command === c).length >= n,
    [command, count],
    `${count} × ${command}`,
  );
  return calls(page, command);
}

// Dispatches a key press to the focused element as a keyboard with another
// layout (or a key the driver does not know) would: key-down then key-up.
export function pressKey(page, init) {
  return page.evaluate((options) => {
    const target = document.activeElement ?? document.body;
    const down = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...options });
    target.dispatchEvent(down);
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent('keyup', { bubbles: true, cancelable: true, ...options }),
    );
    return down.defaultPrevented;
  }, init);
}
