// bridge.js and the rules every page file keeps: nothing inline that the
// content security policy would block, nothing fetched from outside, one
// script of its own per page beside the bridge.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { DIST, calls, launchBrowser, openPage, startServer, until } from './harness.mjs';

let browser;
let server;
let opened = [];

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  for (const view of opened) {
    assert.deepEqual(await view.problems(), []);
    await view.close();
  }
  opened = [];
});

async function open(file, options) {
  const view = await openPage(browser, server, file, options);
  opened.push(view);
  return view;
}

const read = (name) => fs.readFileSync(path.join(DIST, name), 'utf8');

describe('page files', () => {
  const pages = [
    ['index.html', 'Vexlo', 'settings.js', 'settings.css'],
    ['overlay.html', 'Vexlo selection', 'overlay.js', 'overlay.css'],
  ];
  for (const [file, title, script, sheet] of pages) {
    test(`${file} loads bridge.js, ${script} and ${sheet}, and nothing inline`, () => {
      const html = read(file);
      assert.match(html, /^<!doctype html>\n<html lang="en">/);
      assert.match(html, /<meta charset="utf-8">/);
      assert.match(html, new RegExp(`<title>${title}</title>`));
      const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
      assert.deepEqual(
        scripts.map((m) => /src="([^"]+)"/.exec(m[1])?.[1]),
        ['bridge.js', script],
      );
      for (const [, , body] of scripts) assert.equal(body.trim(), '', 'no inline script');
      assert.deepEqual([...html.matchAll(/<link\b[^>]*href="([^"]+)"/g)].map((m) => m[1]), [sheet]);
      assert.doesNotMatch(html, /<style\b/i, 'styles come from the sheet');
      assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handlers');
      assert.doesNotMatch(html, /javascript:/i);
    });
  }

  test('no page file names an outside address, and only bridge.js knows the host', () => {
    for (const name of fs.readdirSync(DIST)) {
      const text = read(name);
      assert.doesNotMatch(text, /\b(?:https?:|wss?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}/i, name);
      assert.doesNotMatch(text, /@import|url\(\s*["']?(?!data:)[a-z]+:/i, name);
      if (name !== 'bridge.js') {
        assert.doesNotMatch(text, /vexloHost|webkit\.messageHandlers|chrome\.webview/, name);
      }
    }
  });
});

describe('bridge', () => {
  test('without a host the settings page says so and throws nothing', async () => {
    const { page } = await open('index.html', { host: false });
    await until(page, () => document.getElementById('status').textContent !== '');
    assert.equal(
      await page.evaluate(() => document.getElementById('status').textContent),
      'Could not read the settings: the Vexlo host is missing',
    );
    await page.click('#take');
    await page.click('#hide');
  });

  test('without a host the overlay page stays idle and throws nothing', async () => {
    const { page } = await open('overlay.html', { host: false });
    await page.mouse.click(100, 100);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.vexlo.frameUrl), '');
  });

  for (const [name, failure] of [
    ['a text', 'could not write config.json: access denied'],
    ['an Error', { error: 'could not write config.json: access denied' }],
  ]) {
    test(`a host that rejects with ${name} gives the page the failure's text`, async () => {
      const { page } = await open('index.html', {
        answers: {
          get_config: { value: { config: { hotkey_region: '', hotkey_full: '', hotkey_screen: '', save_dir: '', format: 'png', jpeg_quality: 92, copy_to_clipboard: true, ask_where_to_save: true, filename_pattern: 'x', dim: 0.45, autostart: false, hotkey_record: '', automation_allow_desktop: false }, resolvedSaveDir: '/tmp' } },
          hotkey_status: { value: [] },
          windows_holds_printscreen: { value: null },
          save_config: { value: null },
        },
      });
      await page.evaluate((f) => {
        const invoke = window.vexloHost.invoke;
        window.vexloHost.invoke = (command, args) => {
          const answer = invoke(command, args);
          if (command !== 'save_config') return answer;
          return Promise.reject(typeof f === 'string' ? f : new Error(f.error));
        };
      }, failure);
      await page.click('#autostart');
      await until(page, () => document.getElementById('status').textContent !== '');
      assert.equal(
        await page.evaluate(() => document.getElementById('status').textContent),
        'Could not save: could not write config.json: access denied',
      );
      assert.equal((await calls(page, 'save_config')).length, 1);
    });
  }
});
