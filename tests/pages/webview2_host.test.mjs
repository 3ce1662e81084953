// The Windows shell's window.vexloHost (src/shell/win/webview2_host.js) in
// Chromium, over a stand-in for WebView2's chrome.webview that records what
// the page posts and lets the test post the shell's answers and events: the
// message contract first, then the real pages of dist/ on top of it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';

import { launchBrowser, startServer, until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const HOST_SCRIPT = fs.readFileSync(path.join(here, '..', '..', 'src', 'shell', 'win', 'webview2_host.js'), 'utf8');

let browser;
let server;
let contexts = [];

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  for (const context of contexts) await context.close();
  contexts = [];
});

// chrome.webview as WebView2 gives it to a page: postMessage(object) and
// 'message' events whose data is the shell's JSON. `answers` maps a command
// to the value the shell answers at once (commands without one stay open).
function installWebView({ answers }) {
  const target = new EventTarget();
  const posted = [];
  const send = (data) => target.dispatchEvent(new MessageEvent('message', { data: JSON.parse(JSON.stringify(data)) }));
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      const copy = JSON.parse(JSON.stringify(message));
      posted.push(copy);
      if (copy.kind === 'invoke' && Object.hasOwn(answers, copy.command)) {
        setTimeout(() => send({ kind: 'answer', doc: copy.doc, id: copy.id, ok: true, value: answers[copy.command] }));
      }
    },
    addEventListener: (type, listener) => target.addEventListener(type, listener),
    removeEventListener: (type, listener) => target.removeEventListener(type, listener),
  };
  window.__webview = { posted, send };
}

async function open(file, { answers = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 620, height: 760 } });
  contexts.push(context);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.addInitScript(installWebView, { answers });
  await page.addInitScript({ content: HOST_SCRIPT.replace('__VEXLO_FRAME_URL__', JSON.stringify(server.frameUrl)) });
  await page.goto(`${server.origin}/${file}`);
  return { page, problems };
}

const posted = (page) => page.evaluate(() => window.__webview.posted);
const send = (page, data) => page.evaluate((d) => window.__webview.send(d), data);

describe('vexloHost over chrome.webview', () => {
  test('is there before the page runs, frozen, with the frame address the shell filled in', async () => {
    const { page, problems } = await open('overlay.html');
    const host = await page.evaluate(() => ({
      keys: Object.keys(window.vexloHost).sort(),
      frozen: Object.isFrozen(window.vexloHost),
      frameUrl: window.vexloHost.frameUrl,
      bridged: window.vexlo.frameUrl,
      replaced: (() => {
        window.vexloHost = null;
        return window.vexloHost !== null;
      })(),
    }));
    assert.deepEqual(host, {
      keys: ['frameUrl', 'hideWindow', 'invoke', 'listen'],
      frozen: true,
      frameUrl: server.frameUrl,
      bridged: server.frameUrl,
      replaced: true,
    });
    assert.deepEqual(problems, []);
  });

  test('invoke posts the command with an id and its arguments, and the answer settles it', async () => {
    const { page } = await open('overlay.html');
    await until(page, () => window.__webview.posted.some((m) => m.command === 'frame_meta'), null, 'frame_meta');
    const start = (await posted(page)).length;
    const outcome = page.evaluate(() =>
      Promise.allSettled([
        window.vexloHost.invoke('capture_now', { mode: 'full' }),
        window.vexloHost.invoke('hotkey_status'),
        window.vexloHost.invoke('save_config', { cfg: { dim: 0.5 } }),
      ]),
    );
    await until(page, (n) => window.__webview.posted.length >= n + 3, start, 'three commands');
    const sent = (await posted(page)).slice(start);
    assert.deepEqual(
      sent.map(({ kind, command, args }) => ({ kind, command, args })),
      [
        { kind: 'invoke', command: 'capture_now', args: { mode: 'full' } },
        { kind: 'invoke', command: 'hotkey_status', args: {} },
        { kind: 'invoke', command: 'save_config', args: { cfg: { dim: 0.5 } } },
      ],
    );
    const [first, second, third] = sent;
    assert.equal(new Set(sent.map((m) => m.id)).size, 3, 'each request has an id of its own');
    assert.ok(sent.every((m) => m.doc === first.doc && typeof m.doc === 'string' && m.doc.length >= 8));

    // Out of order, a failure as text, and answers that are not this page's.
    await send(page, { kind: 'answer', doc: 'another page', id: second.id, ok: true, value: 'stale' });
    await send(page, { kind: 'answer', doc: first.doc, id: 9999, ok: true, value: 'unknown' });
    await send(page, { kind: 'answer', doc: first.doc, id: third.id, ok: false, error: 'could not write C:\\x: denied' });
    await send(page, { kind: 'answer', doc: first.doc, id: second.id, ok: true, value: [{ mode: 'region' }] });
    await send(page, { kind: 'answer', doc: first.doc, id: first.id, ok: true, value: null });
    await send(page, { kind: 'answer', doc: first.doc, id: first.id, ok: true, value: 'twice' });
    assert.deepEqual(await outcome, [
      { status: 'fulfilled', value: null },
      { status: 'fulfilled', value: [{ mode: 'region' }] },
      { status: 'rejected', reason: 'could not write C:\\x: denied' },
    ]);
  });

  test('events reach every listener of their name; one that throws does not stop the others', async () => {
    const { page, problems } = await open('overlay.html');
    await page.evaluate(() => {
      window.__heard = [];
      window.vexloHost.listen('vexlo://note', (payload) => window.__heard.push(['first', payload]));
      window.vexloHost.listen('vexlo://note', () => {
        throw new Error('a broken listener');
      });
      window.vexloHost.listen('vexlo://note', (payload) => window.__heard.push(['third', payload]));
      window.vexloHost.listen('vexlo://saved', (payload) => window.__heard.push(['saved', payload]));
    });
    await send(page, { kind: 'event', event: 'vexlo://note', payload: 'Capture failed: no screen' });
    await send(page, { kind: 'event', event: 'vexlo://other', payload: 1 });
    await send(page, { kind: 'event', event: 'vexlo://saved', payload: 'C:\\Shots\\a.png' });
    assert.deepEqual(await page.evaluate(() => window.__heard), [
      ['first', 'Capture failed: no screen'],
      ['third', 'Capture failed: no screen'],
      ['saved', 'C:\\Shots\\a.png'],
    ]);
    assert.deepEqual(problems, []);
  });

  test('hideWindow posts the hide message', async () => {
    const { page } = await open('overlay.html');
    await page.evaluate(() => window.vexloHost.hideWindow());
    assert.deepEqual((await posted(page)).at(-1), { kind: 'hide' });
  });
});

describe('the pages on the WebView2 host', () => {
  const config = {
    hotkey_region: 'PrintScreen',
    hotkey_full: 'Shift+PrintScreen',
    hotkey_screen: 'Ctrl+PrintScreen',
    save_dir: '',
    format: 'png',
    jpeg_quality: 92,
    copy_to_clipboard: true,
    ask_where_to_save: true,
    filename_pattern: 'Vexlo %Y-%m-%d %H-%M-%S',
    dim: 0.45,
    autostart: false,
    hotkey_record: 'Ctrl+Shift+PrintScreen',
    automation_allow_desktop: false,
  };
  const bindings = ['region', 'full', 'screen', 'record'].map((mode) => ({
    mode,
    accelerator: config[`hotkey_${mode}`],
    ok: true,
    error: null,
  }));

  test('the settings page loads its state through the shell and its close button hides the window', async () => {
    const { page, problems } = await open('index.html', {
      answers: {
        get_config: { config, resolvedSaveDir: 'C:\\Users\\ada\\Pictures\\Vexlo' },
        hotkey_status: bindings,
        windows_holds_printscreen: false,
      },
    });
    await until(page, () => document.getElementById('dir').value !== '', null, 'the save folder');
    assert.equal(await page.inputValue('#dir'), 'C:\\Users\\ada\\Pictures\\Vexlo');
    const commands = (await posted(page)).filter((m) => m.kind === 'invoke').map((m) => m.command);
    assert.deepEqual(commands.slice(0, 3), ['get_config', 'hotkey_status', 'windows_holds_printscreen']);

    // An event from the shell reaches the page's status line.
    await send(page, { kind: 'event', event: 'vexlo://saved', payload: 'C:\\Shots\\one.png' });
    await until(page, () => document.getElementById('status').textContent.includes('one.png'), null, 'the status');

    await page.click('#hide');
    assert.deepEqual((await posted(page)).at(-1), { kind: 'hide' });
    assert.deepEqual(problems, []);
  });

  test('the overlay takes its frame from the address the shell gave and reports it ready', async () => {
    const { page, problems } = await open('overlay.html');
    await until(page, () => window.__webview.posted.some((m) => m.command === 'frame_meta'), null, 'frame_meta');
    await send(page, { kind: 'event', event: 'vexlo://frame', payload: { width: 800, height: 600, dim: 0.45, record: false } });
    await until(page, () => window.__webview.posted.some((m) => m.command === 'overlay_ready'), null, 'overlay_ready');
    const source = await page.getAttribute('#frame', 'src');
    assert.ok(source.startsWith(`${server.frameUrl}?t=`), source);
    assert.deepEqual(problems, []);
  });
});
