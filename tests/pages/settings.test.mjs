// The settings page (dist/index.html) in Chromium against the mock host.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  OUT,
  calls,
  clearCalls,
  fire,
  launchBrowser,
  openPage,
  pressKey,
  release,
  setAnswer,
  startServer,
  until,
  untilCalls,
} from './harness.mjs';

const DEFAULTS = Object.freeze({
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
});
const DEFAULT_DIR = '/home/ada/Pictures/Vexlo';
const T0 = Date.UTC(2025, 0, 2, 3, 4, 5);

function binding(mode, accelerator, ok = true, error = null) {
  return { mode, accelerator, ok, error: ok ? null : error };
}

function bindingsFor(cfg) {
  return [
    binding('region', cfg.hotkey_region),
    binding('full', cfg.hotkey_full),
    binding('screen', cfg.hotkey_screen),
    binding('record', cfg.hotkey_record),
  ];
}

function answers({ config = {}, ...rest } = {}) {
  const cfg = { ...DEFAULTS, ...config };
  return {
    get_config: { value: { config: cfg, resolvedSaveDir: DEFAULT_DIR } },
    hotkey_status: { value: bindingsFor(cfg) },
    windows_holds_printscreen: { value: null },
    save_config: { bindingsFromCfg: {} },
    pick_save_dir: { value: null },
    take_printscreen: { value: bindingsFor(cfg) },
    capture_now: { value: null },
    suspend_hotkeys: { value: null },
    resume_hotkeys: { value: null },
    check_save_dir: { value: null },
    ...rest,
  };
}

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

// Opens the settings page and waits until its start is over (the last start
// command was sent), unless told not to.
async function openSettings(options = {}) {
  const view = await openPage(browser, server, 'index.html', { answers: answers(), ...options });
  opened.push(view);
  if (options.waitForStart !== false) await untilCalls(view.page, 'windows_holds_printscreen', 1);
  return view;
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const value = (page, id) => page.evaluate((i) => document.getElementById(i).value, id);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);
const checked = (page, id) => page.evaluate((i) => document.getElementById(i).getAttribute('aria-checked'), id);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? null);

async function saves(page) {
  return (await calls(page, 'save_config')).map((call) => call.args.cfg);
}

describe('start', () => {
  test('asks for the settings, the shortcut states and the PrintScreen owner, in that order', async () => {
    const { page } = await openSettings();
    assert.deepEqual(
      (await calls(page)).map((call) => call.command),
      ['get_config', 'hotkey_status', 'windows_holds_printscreen'],
    );
    assert.deepEqual((await calls(page, 'get_config'))[0].args, {});
  });

  test('fills every control from the settings', async () => {
    const { page } = await openSettings();
    for (const [id, shown] of [
      ['hk-region', 'PrintScreen'],
      ['hk-full', 'Shift+PrintScreen'],
      ['hk-screen', 'Ctrl+PrintScreen'],
      ['hk-record', 'Ctrl+Shift+PrintScreen'],
      ['dir', DEFAULT_DIR],
      ['pattern', 'Vexlo %Y-%m-%d %H-%M-%S'],
      ['format', 'png'],
      ['quality', '92'],
      ['dim', '0.45'],
    ]) {
      assert.equal(await value(page, id), shown, id);
    }
    for (const [id, on] of [
      ['clip', 'true'],
      ['ask', 'true'],
      ['autostart', 'false'],
      ['automation-desktop', 'false'],
    ]) {
      assert.equal(await checked(page, id), on, id);
    }
    assert.equal(await hidden(page, 'quality-wrap'), true);
    assert.equal(await text(page, 'quality-out'), '92%');
    assert.equal(await text(page, 'dim-out'), '45%');
    assert.equal(await text(page, 'ask-note'), 'Cancelling the dialog is fine — the shot is already on the clipboard.');
    for (const row of ['region', 'full', 'screen', 'record']) {
      assert.equal(await text(page, `st-${row}`), 'active', row);
      assert.equal(await page.evaluate((r) => document.getElementById(`st-${r}`).className, row), 'state ok');
    }
    assert.equal(await hidden(page, 'welcome'), true);
    assert.equal(await hidden(page, 'ps-claim'), true);
    assert.equal(await hidden(page, 'ps-taken'), true);
  });

  test('shows empty shortcuts as "—", a set folder, and the note for direct saves', async () => {
    const { page } = await openSettings({
      answers: answers({
        config: { hotkey_full: '', save_dir: 'D:\\Shots', ask_where_to_save: false },
      }),
    });
    assert.equal(await value(page, 'hk-full'), '—');
    assert.equal(await value(page, 'dir'), 'D:\\Shots');
    assert.equal(await text(page, 'ask-note'), 'Shots are written straight to D:\\Shots.');
  });

  for (const [holds, shown] of [
    [true, true],
    [false, false],
    [null, false],
  ]) {
    test(`windows_holds_printscreen answering ${holds} ${shown ? 'shows' : 'hides'} the "ps-claim" panel`, async () => {
      const { page } = await openSettings({ answers: answers({ windows_holds_printscreen: { value: holds } }) });
      assert.equal(await hidden(page, 'ps-claim'), !shown);
    });
  }

  test('asks hotkey_status again every 200 ms until the list is not empty', async () => {
    const { page, clock } = await openSettings({
      clock: T0,
      waitForStart: false,
      answers: answers({ hotkey_status: { values: [[], [], [], bindingsFor(DEFAULTS)] } }),
    });
    await untilCalls(page, 'hotkey_status', 1);
    for (let asked = 1; asked < 4; ++asked) {
      await clock.runFor(199);
      assert.equal((await calls(page, 'hotkey_status')).length, asked);
      assert.equal(await text(page, 'st-region'), '');
      await clock.runFor(1);
      await untilCalls(page, 'hotkey_status', asked + 1);
    }
    await untilCalls(page, 'windows_holds_printscreen', 1);
    assert.equal((await calls(page, 'hotkey_status')).length, 4);
    assert.equal(await text(page, 'st-region'), 'active');
  });

  test('gives up after ten empty hotkey_status answers and leaves the states empty', async () => {
    const { page, clock } = await openSettings({
      clock: T0,
      waitForStart: false,
      answers: answers({ hotkey_status: { value: [] } }),
    });
    for (let asked = 1; asked <= 10; ++asked) {
      await untilCalls(page, 'hotkey_status', asked);
      await clock.runFor(200);
    }
    await untilCalls(page, 'windows_holds_printscreen', 1);
    await clock.runFor(5000);
    assert.equal((await calls(page, 'hotkey_status')).length, 10);
    for (const row of ['region', 'full', 'screen', 'record']) assert.equal(await text(page, `st-${row}`), '');
    // A bindings event fills them later.
    await fire(page, 'vexlo://bindings', bindingsFor(DEFAULTS));
    assert.equal(await text(page, 'st-record'), 'active');
  });

  test('a failing get_config says so and leaves nothing to save', async () => {
    const { page } = await openSettings({ answers: answers({ get_config: { error: 'no host' } }) });
    assert.equal(await text(page, 'status'), 'Could not read the settings: no host');
    await page.click('#autostart');
    await page.click('#hk-region');
    await page.keyboard.press('F7');
    assert.deepEqual(await calls(page, 'save_config'), []);
  });
});

describe('shortcut fields', () => {
  test('a focused field reads "press keys…"', async () => {
    const { page } = await openSettings();
    await page.click('#hk-full');
    assert.equal(await value(page, 'hk-full'), 'press keys…');
    assert.equal(await focusedId(page), 'hk-full');
  });

  test('Ctrl+Shift+S is stored, shown and saved at once, and the field stops waiting', async () => {
    const { page } = await openSettings();
    await page.click('#hk-region');
    await page.keyboard.press('Control+Shift+KeyS');
    const sent = await saves(page);
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0], { ...DEFAULTS, hotkey_region: 'Ctrl+Shift+S' });
    assert.equal(await value(page, 'hk-region'), 'Ctrl+Shift+S');
    assert.equal(await focusedId(page), 'hk-region');
  });

  test('S alone does nothing and the field keeps waiting', async () => {
    const { page } = await openSettings();
    await page.click('#hk-region');
    await page.keyboard.press('KeyS');
    await page.keyboard.press('Shift');
    assert.deepEqual(await calls(page, 'save_config'), []);
    assert.equal(await value(page, 'hk-region'), 'press keys…');
    assert.equal(await focusedId(page), 'hk-region');
  });

  // Presses as a keyboard reports them: the physical key (code) decides,
  // whatever character the layout gives it (key).
  const presses = [
    ['PrintScreen alone', { code: 'PrintScreen', key: 'PrintScreen' }, 'PrintScreen'],
    ['F9 alone', { code: 'F9', key: 'F9' }, 'F9'],
    ['F12 alone', { code: 'F12', key: 'F12' }, 'F12'],
    ['the A position of an AZERTY keyboard', { code: 'KeyQ', key: 'a', ctrlKey: true }, 'Ctrl+Q'],
    ['the Q position of an AZERTY keyboard', { code: 'KeyA', key: 'q', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+A'],
    ['a Cyrillic layout', { code: 'KeyS', key: 'ы', altKey: true }, 'Alt+S'],
    ['every modifier, in order', { code: 'KeyZ', key: 'Z', metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }, 'Ctrl+Shift+Alt+Super+Z'],
    ['a digit of the main block', { code: 'Digit5', key: '%', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+5'],
    ['a number-pad digit', { code: 'Numpad7', key: '7', altKey: true }, 'Alt+Numpad7'],
    ['an arrow key', { code: 'ArrowUp', key: 'ArrowUp', ctrlKey: true }, 'Ctrl+Up'],
    ['PageDown', { code: 'PageDown', key: 'PageDown', shiftKey: true }, 'Shift+PageDown'],
    ['the backquote', { code: 'Backquote', key: '²', ctrlKey: true }, 'Ctrl+`'],
    ['the backslash', { code: 'Backslash', key: '#', ctrlKey: true }, 'Ctrl+\\'],
    ['Space with a modifier', { code: 'Space', key: ' ', metaKey: true }, 'Super+Space'],
    ['Shift+PrintScreen', { code: 'PrintScreen', key: 'PrintScreen', shiftKey: true }, 'Shift+PrintScreen'],
  ];
  for (const [name, init, stored] of presses) {
    test(`${name} is stored as ${stored}`, async () => {
      const { page } = await openSettings();
      await page.click('#hk-screen');
      assert.equal(await pressKey(page, init), true, 'the default action is suppressed');
      const sent = await saves(page);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].hotkey_screen, stored);
      assert.equal(await value(page, 'hk-screen'), stored);
    });
  }

  const ignored = [
    ['a letter alone', { code: 'KeyA', key: 'a' }],
    ['a digit alone', { code: 'Digit1', key: '1' }],
    ['a modifier alone', { code: 'ControlLeft', key: 'Control', ctrlKey: true }],
    ['a key outside the table', { code: 'IntlBackslash', key: '<', ctrlKey: true }],
    ['a media key', { code: 'AudioVolumeUp', key: 'AudioVolumeUp', ctrlKey: true }],
  ];
  for (const [name, init] of ignored) {
    test(`${name} gives no shortcut`, async () => {
      const { page } = await openSettings();
      await page.click('#hk-screen');
      assert.equal(await pressKey(page, init), true, 'the default action is suppressed');
      assert.deepEqual(await calls(page, 'save_config'), []);
      assert.equal(await focusedId(page), 'hk-screen');
    });
  }

  test('a PrintScreen that only reports its key-up (as on Windows) is stored', async () => {
    const { page } = await openSettings();
    await page.click('#hk-region');
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keyup', { code: 'PrintScreen', key: 'PrintScreen', bubbles: true, cancelable: true }),
      ),
    );
    const sent = await saves(page);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].hotkey_region, 'PrintScreen');
  });

  for (const key of ['Backspace', 'Delete']) {
    test(`${key} empties the shortcut, saves at once and the row reads "not bound"`, async () => {
      const { page } = await openSettings({
        answers: answers({ save_config: { hold: true } }),
      });
      await page.click('#hk-record');
      await page.keyboard.press(key);
      const sent = await saves(page);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].hotkey_record, '');
      assert.equal(await value(page, 'hk-record'), '—');
      assert.equal(await focusedId(page), 'hk-record');
      // Until the host answers, the row claims no state for either key.
      assert.equal(await text(page, 'st-record'), 'saving…');
      await release(page, 'save_config', { value: bindingsFor({ ...DEFAULTS, hotkey_record: '' }) });
      await until(page, () => document.getElementById('st-record').textContent === 'not bound');
      assert.equal(await page.evaluate(() => document.getElementById('st-record').className), 'state');
    });
  }

  // WebKitGTK reports the Super key as a key of its own but never sets
  // metaKey for it: the page follows the key's own press and release, and
  // reads the modifier state, as well as metaKey.
  const superPresses = [
    ['Super+F5', { key: 'Meta', code: 'MetaLeft' }, [{ code: 'F5', key: 'F5' }], 'Super+F5'],
    ['Ctrl+Super+S', { key: 'Super', code: 'OSLeft' }, [{ code: 'KeyS', key: 's', ctrlKey: true }], 'Ctrl+Super+S'],
    ['Super+PrintScreen', { key: 'OS', code: 'OSRight' }, [{ code: 'PrintScreen', key: 'PrintScreen' }], 'Super+PrintScreen'],
    ['Super+Tab', { key: 'Meta', code: 'MetaRight' }, [{ code: 'Tab', key: 'Tab' }], 'Super+Tab'],
  ];
  for (const [name, superKey, presses, stored] of superPresses) {
    test(`${name} is stored with Super where the engine leaves metaKey false`, async () => {
      const { page } = await openSettings();
      await page.click('#hk-full');
      await page.evaluate((init) => {
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
      }, superKey);
      for (const press of presses) await pressKey(page, press);
      const sent = await saves(page);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].hotkey_full, stored);
      await page.evaluate((init) => {
        document.body.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, cancelable: true, ...init }));
      }, superKey);
      // Released, Super is no longer added.
      await page.click('#hk-full');
      await pressKey(page, { code: 'F9', key: 'F9' });
      assert.equal((await saves(page))[1].hotkey_full, 'F9');
    });
  }

  test('Super held is read from the modifier state and from a real key press', async () => {
    const { page } = await openSettings();
    await page.click('#hk-region');
    await page.keyboard.press('Meta+F5');
    await page.click('#hk-screen');
    await page.keyboard.press('Control+Meta+KeyS');
    await page.click('#hk-record');
    await page.evaluate(() => {
      const event = new KeyboardEvent('keydown', { code: 'F7', key: 'F7', bubbles: true, cancelable: true });
      Object.defineProperty(event, 'getModifierState', { value: (name) => name === 'OS' });
      document.activeElement.dispatchEvent(event);
    });
    const sent = await saves(page);
    assert.deepEqual(
      sent.map((cfg) => [cfg.hotkey_region, cfg.hotkey_screen, cfg.hotkey_record]),
      [
        ['Super+F5', 'Ctrl+PrintScreen', 'Ctrl+Shift+PrintScreen'],
        ['Super+F5', 'Ctrl+Super+S', 'Ctrl+Shift+PrintScreen'],
        ['Super+F5', 'Ctrl+Super+S', 'Super+F7'],
      ],
    );
  });

  test('a Super key held when the window lost the focus is forgotten', async () => {
    const { page } = await openSettings();
    await page.click('#hk-full');
    await pressKey(page, { key: 'Meta', code: 'MetaLeft' }); // down and up: released
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Meta', code: 'MetaLeft', bubbles: true })),
    );
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await pressKey(page, { code: 'F6', key: 'F6' });
    assert.equal((await saves(page))[0].hotkey_full, 'F6');
  });

  // Tab and Shift+Tab move on as everywhere; with another modifier Tab is a
  // key like the others.
  test('Tab and Shift+Tab move the focus and store nothing; Ctrl+Tab is stored', async () => {
    const { page } = await openSettings();
    await page.click('#hk-region');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'hk-full');
    assert.equal(await value(page, 'hk-region'), 'PrintScreen');
    assert.equal(await value(page, 'hk-full'), 'press keys…');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'hk-region');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'take');
    assert.deepEqual(await calls(page, 'save_config'), []);

    await page.click('#hk-screen');
    assert.equal(await pressKey(page, { code: 'Tab', key: 'Tab', ctrlKey: true }), true);
    await page.click('#hk-record');
    assert.equal(await pressKey(page, { code: 'Tab', key: 'Tab', shiftKey: true, altKey: true }), true);
    const sent = await saves(page);
    assert.deepEqual(
      sent.map((cfg) => [cfg.hotkey_screen, cfg.hotkey_record]),
      [
        ['Ctrl+Tab', 'Ctrl+Shift+PrintScreen'],
        ['Ctrl+Tab', 'Shift+Alt+Tab'],
      ],
    );
  });

  // While a field waits for keys the program's shortcuts are let go, so a
  // combination bound to a row can be typed; every way of leaving the field
  // gives them back.
  test('a waiting field suspends the shortcuts; every way of leaving it resumes them', async () => {
    const { page } = await openSettings();
    const hotkeyCalls = async () =>
      (await calls(page)).map((call) => call.command).filter((c) => c.endsWith('_hotkeys') || c === 'save_config');
    const ways = [
      ['a shortcut', async () => page.keyboard.press('Shift+PrintScreen'), ['save_config', 'resume_hotkeys']],
      ['Escape', async () => page.keyboard.press('Escape'), ['resume_hotkeys']],
      ['Backspace', async () => page.keyboard.press('Backspace'), ['save_config', 'resume_hotkeys']],
      ['a click elsewhere', async () => page.click('h1'), ['resume_hotkeys']],
      ['Tab', async () => page.keyboard.press('Tab'), ['resume_hotkeys', 'suspend_hotkeys']],
      ['the window losing the focus', async () => page.evaluate(() => document.activeElement.blur()), ['resume_hotkeys']],
    ];
    for (const [way, leave, after] of ways) {
      await page.click('#hk-region');
      await clearCalls(page);
      await page.click('#hk-region'); // already waiting: nothing more
      assert.deepEqual(await hotkeyCalls(), [], way);
      await page.evaluate(() => document.activeElement.blur());
      await clearCalls(page);
      await page.click('#hk-region');
      assert.deepEqual(await hotkeyCalls(), ['suspend_hotkeys'], way);
      await clearCalls(page);
      await leave();
      assert.deepEqual(await hotkeyCalls(), after, way);
      // Moving a shortcut from one row to another: the combination of
      // "full" is stored for "region".
      if (way === 'a shortcut') assert.equal((await saves(page))[0].hotkey_region, 'Shift+PrintScreen');
      await page.evaluate(() => document.activeElement?.blur());
    }
  });

  test('Escape stops the waiting and changes nothing', async () => {
    const { page } = await openSettings();
    await page.click('#hk-full');
    await page.keyboard.press('Escape');
    assert.equal(await focusedId(page), 'hk-full');
    assert.equal(await value(page, 'hk-full'), 'Shift+PrintScreen');
    assert.deepEqual(await calls(page, 'save_config'), []);
  });
});

describe('saving', () => {
  test('ten quick pattern keystrokes send one save, 350 ms after the last', async () => {
    const { page, clock } = await openSettings({ clock: T0 });
    await page.fill('#pattern', '');
    await clock.runFor(1000);
    await clearCalls(page);
    await page.focus('#pattern');
    for (const character of 'shot-%H%M%') {
      await page.keyboard.type(character);
      await clock.runFor(100);
    }
    assert.deepEqual(await calls(page, 'save_config'), []);
    await clock.runFor(249);
    assert.deepEqual(await calls(page, 'save_config'), []);
    await clock.runFor(1);
    const sent = await saves(page);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].filename_pattern, 'shot-%H%M%');
    await clock.runFor(2000);
    assert.equal((await calls(page, 'save_config')).length, 1);
  });

  test('turning autostart on while a pattern save waits sends one save at once with both', async () => {
    const { page, clock } = await openSettings({ clock: T0 });
    await page.fill('#pattern', 'mine %S');
    await clock.runFor(100);
    await page.click('#autostart');
    const sent = await saves(page);
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0], { ...DEFAULTS, filename_pattern: 'mine %S', autostart: true });
    await clock.runFor(2000);
    assert.equal((await calls(page, 'save_config')).length, 1);
  });

  // Which control saves how.
  const edits = [
    ['clip', 'copy_to_clipboard', false, 'delayed'],
    ['ask', 'ask_where_to_save', false, 'delayed'],
    ['autostart', 'autostart', true, 'immediate'],
    ['automation-desktop', 'automation_allow_desktop', true, 'immediate'],
  ];
  for (const [id, key, flipped, kind] of edits) {
    test(`a click on "${id}" flips ${key} and saves ${kind === 'immediate' ? 'at once' : 'after 350 ms'}`, async () => {
      const { page, clock } = await openSettings({ clock: T0 });
      await page.click(`#${id}`);
      assert.equal(await checked(page, id), String(flipped));
      if (kind === 'delayed') {
        assert.deepEqual(await calls(page, 'save_config'), []);
        await clock.runFor(350);
      }
      assert.deepEqual(await saves(page), [{ ...DEFAULTS, [key]: flipped }]);
    });
  }

  for (const [where, selector] of [
    ['its label', '#clip-label'],
    ['the row\'s free space', '.toggle-row:has(#clip)'],
  ]) {
    test(`a click on ${where} flips the switch once`, async () => {
      const { page, clock } = await openSettings({ clock: T0 });
      const target = page.locator(selector);
      if (selector.startsWith('.')) {
        // Above the label, which is centred in the taller row.
        const box = await target.boundingBox();
        const label = await page.locator('#clip-label').boundingBox();
        assert.ok(label.y - box.y >= 2, 'the row has room above its label');
        await page.mouse.click(box.x + box.width / 2, box.y + 1);
      } else {
        await target.click();
      }
      assert.equal(await checked(page, 'clip'), 'false');
      await clock.runFor(350);
      assert.deepEqual(await saves(page), [{ ...DEFAULTS, copy_to_clipboard: false }]);
    });
  }

  test('quality and dim sliders update their readouts and save after 350 ms', async () => {
    const { page, clock } = await openSettings({ clock: T0, answers: answers({ config: { format: 'jpeg' } }) });
    assert.equal(await hidden(page, 'quality-wrap'), false);
    await page.locator('#quality').fill('75');
    assert.equal(await text(page, 'quality-out'), '75%');
    await page.locator('#dim').fill('0.85');
    assert.equal(await text(page, 'dim-out'), '85%');
    await clock.runFor(349);
    assert.deepEqual(await calls(page, 'save_config'), []);
    await clock.runFor(1);
    assert.deepEqual(await saves(page), [{ ...DEFAULTS, format: 'jpeg', jpeg_quality: 75, dim: 0.85 }]);
  });

  for (const [dim, readout] of [
    [0.85, '85%'],
    [0.45, '45%'],
    [0.05, '5%'],
    [0, '0%'],
  ]) {
    test(`a dim of ${dim} reads ${readout}`, async () => {
      const { page } = await openSettings({ answers: answers({ config: { dim } }) });
      assert.equal(await text(page, 'dim-out'), readout);
    });
  }

  test('"jpg" shows as JPEG and goes back as "jpg" until a format is picked', async () => {
    const { page, clock } = await openSettings({ clock: T0, answers: answers({ config: { format: 'jpg' } }) });
    assert.equal(await value(page, 'format'), 'jpeg');
    assert.equal(await hidden(page, 'quality-wrap'), false);
    await page.click('#clip');
    await clock.runFor(350);
    await page.click('#autostart');
    assert.deepEqual(
      (await saves(page)).map((cfg) => cfg.format),
      ['jpg', 'jpg'],
    );
    await page.selectOption('#format', 'png');
    assert.equal(await hidden(page, 'quality-wrap'), true);
    await clock.runFor(350);
    await page.selectOption('#format', 'jpeg');
    assert.equal(await hidden(page, 'quality-wrap'), false);
    await clock.runFor(350);
    assert.deepEqual(
      (await saves(page)).map((cfg) => cfg.format),
      ['jpg', 'jpg', 'png', 'jpeg'],
    );
  });

  test('a saved answer shows "Saved" for 2.6 s and the answer\'s shortcut states', async () => {
    const { page, clock } = await openSettings({
      clock: T0,
      answers: answers({ save_config: { bindingsFromCfg: { refuse: { 'Ctrl+Shift+S': 'already registered' } } } }),
    });
    await page.click('#hk-full');
    await page.keyboard.press('Control+Shift+KeyS');
    await until(page, () => document.getElementById('status').textContent === 'Saved');
    assert.equal(await text(page, 'st-full'), 'key taken');
    assert.equal(await page.evaluate(() => document.getElementById('st-full').title), 'already registered');
    await clock.runFor(2599);
    assert.equal(await text(page, 'status'), 'Saved');
    await clock.runFor(1);
    assert.equal(await text(page, 'status'), '');
  });

  test('a failed save says why for 6 s, keeps the edit and sends it again with the next save', async () => {
    const { page, clock } = await openSettings({
      clock: T0,
      answers: answers({ save_config: { error: 'could not write config.json: disk full' } }),
    });
    await page.click('#automation-desktop');
    await until(page, () => document.getElementById('status').textContent !== '');
    assert.equal(await text(page, 'status'), 'Could not save: could not write config.json: disk full');
    await clock.runFor(5999);
    assert.equal(await text(page, 'status'), 'Could not save: could not write config.json: disk full');
    await clock.runFor(1);
    assert.equal(await text(page, 'status'), '');
    assert.equal(await checked(page, 'automation-desktop'), 'true');
    await setAnswer(page, 'save_config', { bindingsFromCfg: {} });
    await page.click('#autostart');
    const sent = await saves(page);
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1], { ...DEFAULTS, automation_allow_desktop: true, autostart: true });
    await until(page, () => document.getElementById('status').textContent === 'Saved');
  });

  test('"Browse…" stores the chosen folder and saves at once', async () => {
    const { page } = await openSettings({ answers: answers({ pick_save_dir: { value: '/home/ada/Shots' } }) });
    await page.click('#browse');
    await untilCalls(page, 'save_config', 1);
    assert.deepEqual(await saves(page), [{ ...DEFAULTS, save_dir: '/home/ada/Shots' }]);
    assert.equal(await value(page, 'dir'), '/home/ada/Shots');
  });

  for (const answer of [null, '']) {
    test(`"Browse…" answered ${JSON.stringify(answer)} changes nothing`, async () => {
      const { page } = await openSettings({ answers: answers({ pick_save_dir: { value: answer } }) });
      await page.click('#browse');
      await untilCalls(page, 'pick_save_dir', 1);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      assert.deepEqual(await calls(page, 'save_config'), []);
      assert.equal(await value(page, 'dir'), DEFAULT_DIR);
    });
  }
});

describe('file names, the folder and the settings file', () => {
  test('a blank or dots-only pattern is saved with a note that the default names the files', async () => {
    const { page, clock } = await openSettings({ clock: T0 });
    assert.equal(await hidden(page, 'pattern-note'), true);
    for (const pattern of ['', '   ', '..', ' . ']) {
      await page.fill('#pattern', pattern);
      await clock.runFor(350);
      assert.equal((await saves(page)).at(-1).filename_pattern, pattern);
      assert.equal(await hidden(page, 'pattern-note'), false, JSON.stringify(pattern));
      assert.equal(
        await text(page, 'pattern-note'),
        'A name of only spaces or dots is not used: files get the default name, Vexlo %Y-%m-%d %H-%M-%S.',
      );
    }
    await page.fill('#pattern', '.x');
    assert.equal(await hidden(page, 'pattern-note'), true);
  });

  test('a pattern too long for a file name is refused with the reason and not saved', async () => {
    const { page, clock } = await openSettings({ clock: T0 });
    // 226 bytes of é, a four-digit year and three two-digit codes: 236 bytes.
    const longest = `${'é'.repeat(113)}%Y%m%d%H`;
    await page.fill('#pattern', longest);
    await clock.runFor(350);
    assert.equal((await saves(page)).at(-1).filename_pattern, longest);
    assert.equal(await hidden(page, 'pattern-note'), true);

    await clearCalls(page);
    await page.fill('#pattern', `${longest}x`);
    await clock.runFor(1000);
    assert.deepEqual(await calls(page, 'save_config'), []);
    assert.equal(await text(page, 'pattern-note'), 'Too long for a file name: 237 bytes, at most 236.');
    assert.equal(await page.getAttribute('#pattern', 'aria-invalid'), 'true');
    // Another edit saves the last pattern that makes a name; the field keeps what was typed.
    await page.click('#clip');
    await clock.runFor(350);
    assert.equal((await saves(page)).at(-1).filename_pattern, longest);
    assert.equal(await value(page, 'pattern'), `${longest}x`);

    await page.fill('#pattern', 'short');
    await clock.runFor(350);
    assert.equal((await saves(page)).at(-1).filename_pattern, 'short');
    assert.equal(await hidden(page, 'pattern-note'), true);
    assert.equal(await page.getAttribute('#pattern', 'aria-invalid'), 'false');
  });

  test('the Folder row says when shots cannot be written there, and checks a folder chosen anew', async () => {
    const problem = 'Shots cannot be saved here: /home/ada/notes is a file, not a folder.';
    const { page } = await openSettings({
      answers: answers({
        get_config: { value: { config: DEFAULTS, resolvedSaveDir: DEFAULT_DIR, saveDirProblem: problem } },
        pick_save_dir: { value: '/home/ada/Shots' },
      }),
    });
    assert.equal(await hidden(page, 'dir-problem'), false);
    assert.equal(await text(page, 'dir-problem'), problem);
    await page.fill('#pattern', '  ');
    await page.locator('section', { has: page.locator('#dir') }).screenshot({ path: path.join(OUT, 'settings-files.png') });
    await page.click('#browse');
    await untilCalls(page, 'check_save_dir', 1);
    assert.deepEqual((await calls(page, 'check_save_dir'))[0].args, { dir: '/home/ada/Shots' });
    await until(page, () => document.getElementById('dir-problem').hidden);

    await setAnswer(page, 'check_save_dir', { value: 'Shots cannot be saved here: Read-only file system.' });
    await fire(page, 'vexlo://note', 'Could not save /home/ada/Shots/a.png: Read-only file system');
    await until(page, () => !document.getElementById('dir-problem').hidden);
    assert.equal(await text(page, 'dir-problem'), 'Shots cannot be saved here: Read-only file system.');
  });

  test('a settings file that could not be read is told at the top, with why and where it is kept', async () => {
    const notice =
      'Your settings file could not be read (invalid type: string "0.5", expected f64 at line 1 column 14), ' +
      'so Vexlo uses the defaults. The file is kept as /home/ada/.config/vexlo/config.json.unreadable.';
    const { page } = await openSettings({
      answers: answers({
        get_config: { value: { config: DEFAULTS, resolvedSaveDir: DEFAULT_DIR, configNotice: notice } },
      }),
    });
    assert.equal(await hidden(page, 'config-notice'), false);
    assert.equal(await text(page, 'config-notice-text'), notice);
    await page.screenshot({ path: path.join(OUT, 'settings-config-notice.png') });

    const plain = await openSettings();
    assert.equal(await hidden(plain.page, 'config-notice'), true);
    assert.equal(await hidden(plain.page, 'dir-problem'), true);
  });
});

describe('shortcut states and the PrintScreen panels', () => {
  const lists = [
    ['Shift+PrtSc refused', [binding('full', 'Shift+PrtSc', false, 'taken')], true],
    ['PrintScreen refused', [binding('region', 'PrintScreen', false, 'taken')], true],
    ['printSCREEN in another case refused', [binding('region', 'Ctrl+printSCREEN', false, 'taken')], true],
    ['Ctrl+Shift+S refused', [binding('region', 'Ctrl+Shift+S', false, 'taken')], false],
    ['PrintScreen registered', [binding('region', 'PrintScreen')], false],
  ];
  for (const [name, list, shown] of lists) {
    test(`${name}: "ps-taken" is ${shown ? 'shown' : 'hidden'}`, async () => {
      const { page } = await openSettings();
      await fire(page, 'vexlo://bindings', list);
      assert.equal(await hidden(page, 'ps-taken'), !shown);
    });
  }

  test('each row reads "not bound", "active" or "key taken" with the error as its tooltip', async () => {
    const { page } = await openSettings();
    await fire(page, 'vexlo://bindings', [
      binding('region', 'PrintScreen', false, 'PrintScreen is already registered'),
      binding('full', ''),
      binding('weird', 'F2', false, null),
      binding('record', 'Ctrl+F9'),
    ]);
    const row = (id) =>
      page.evaluate((i) => {
        const element = document.getElementById(i);
        return [element.textContent, element.className, element.title];
      }, id);
    assert.deepEqual(await row('st-region'), ['key taken', 'state bad', 'PrintScreen is already registered']);
    assert.deepEqual(await row('st-full'), ['not bound', 'state', '']);
    // A mode the page does not know has no row: "Just this screen" keeps
    // its own state.
    assert.deepEqual(await row('st-screen'), ['active', 'state ok', '']);
    assert.deepEqual(await row('st-record'), ['active', 'state ok', '']);
    assert.equal(await hidden(page, 'ps-taken'), false);
    await fire(page, 'vexlo://bindings', bindingsFor(DEFAULTS));
    assert.deepEqual(await row('st-region'), ['active', 'state ok', '']);
    assert.equal(await hidden(page, 'ps-taken'), true);
  });

  for (const [name, regionOk, message] of [
    ['registers', true, "PrintScreen is Vexlo's now"],
    ['still does not register', false, "Windows has been told to let go — sign out and back in, and the key is Vexlo's"],
  ]) {
    test(`"Give PrintScreen to Vexlo" when the key then ${name}`, async () => {
      const { page, clock } = await openSettings({
        clock: T0,
        answers: answers({ windows_holds_printscreen: { value: true }, take_printscreen: { hold: true } }),
      });
      assert.equal(await hidden(page, 'ps-claim'), false);
      await page.click('#ps-take');
      assert.equal(await page.evaluate(() => document.getElementById('ps-take').disabled), true);
      assert.equal((await calls(page, 'take_printscreen')).length, 1);
      const list = [binding('region', 'PrintScreen', regionOk, 'taken'), ...bindingsFor(DEFAULTS).slice(1)];
      await release(page, 'take_printscreen', { value: list });
      await until(page, () => !document.getElementById('ps-take').disabled);
      assert.equal(await hidden(page, 'ps-claim'), true);
      assert.equal(await text(page, 'status'), message);
      assert.equal(await text(page, 'st-region'), regionOk ? 'active' : 'key taken');
      await clock.runFor(8999);
      assert.equal(await text(page, 'status'), message);
      await clock.runFor(1);
      assert.equal(await text(page, 'status'), '');
    });
  }

  test('"Give PrintScreen to Vexlo" failing says why for 8 s and keeps the panel', async () => {
    const { page, clock } = await openSettings({
      clock: T0,
      answers: answers({ windows_holds_printscreen: { value: true }, take_printscreen: { error: 'access denied' } }),
    });
    await page.click('#ps-take');
    await until(page, () => !document.getElementById('ps-take').disabled);
    assert.equal(await text(page, 'status'), 'Could not change the setting: access denied');
    assert.equal(await hidden(page, 'ps-claim'), false);
    await clock.runFor(7999);
    assert.equal(await text(page, 'status'), 'Could not change the setting: access denied');
    await clock.runFor(1);
    assert.equal(await text(page, 'status'), '');
  });
});

// Where every control of the page is, as the pointer finds it.
function controlPlaces(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('main input, main select, main button')].map((element) => {
      const box = element.getBoundingClientRect();
      return `${element.id || element.className} ${Math.round(box.left)},${Math.round(box.top)}`;
    }),
  );
}

describe('answers move nothing under the pointer', () => {
  const refused = [binding('region', 'PrintScreen', false, 'taken'), ...bindingsFor(DEFAULTS).slice(1)];
  for (const [size, scroll] of [
    [{ width: 620, height: 760 }, 'top'],
    [{ width: 620, height: 760 }, 'end'],
    [{ width: 520, height: 560 }, 'top'],
    [{ width: 520, height: 560 }, 'end'],
  ]) {
    test(`"ps-taken" coming and going at ${size.width}x${size.height}, scrolled to the ${scroll}`, async () => {
      const { page } = await openSettings({ viewport: size, answers: answers({ save_config: { hold: true } }) });
      if (scroll === 'top') {
        // A save answered with PrintScreen refused shows the panel ...
        await page.click('#hk-region');
        let places = await controlPlaces(page);
        await page.keyboard.press('PrintScreen');
        await release(page, 'save_config', { value: refused });
        await until(page, () => !document.getElementById('ps-taken').hidden);
        assert.deepEqual(await controlPlaces(page), places);
        // ... and the next one, with the key free again, hides it.
        await page.click('#hk-full');
        places = await controlPlaces(page);
        await page.keyboard.press('F9');
        await release(page, 'save_config', { value: bindingsFor({ ...DEFAULTS, hotkey_full: 'F9' }) });
        await until(page, () => document.getElementById('ps-taken').hidden);
        assert.deepEqual(await controlPlaces(page), places);
      } else {
        // Scrolled to its end, the part above must not be pulled down as
        // the footer shrinks.
        await page.evaluate(() => document.querySelector('main').scrollTo(0, 1e6));
        const places = await controlPlaces(page);
        for (let round = 0; round < 2; ++round) {
          await fire(page, 'vexlo://bindings', refused);
          assert.equal(await hidden(page, 'ps-taken'), false);
          assert.deepEqual(await controlPlaces(page), places);
          await fire(page, 'vexlo://bindings', bindingsFor(DEFAULTS));
          assert.equal(await hidden(page, 'ps-taken'), true);
          assert.deepEqual(await controlPlaces(page), places);
        }
      }
    });
  }

  test('"ps-claim" going after "Give PrintScreen to Vexlo" moves nothing', async () => {
    const { page } = await openSettings({
      answers: answers({ windows_holds_printscreen: { value: true }, take_printscreen: { hold: true } }),
    });
    assert.equal(await hidden(page, 'ps-claim'), false);
    const places = await controlPlaces(page);
    await page.click('#ps-take');
    await release(page, 'take_printscreen', { value: bindingsFor(DEFAULTS) });
    await until(page, () => document.getElementById('ps-claim').hidden);
    assert.deepEqual(await controlPlaces(page), places);
  });
});

describe('the status line', () => {
  const longPath = '/home/ada/Pictures/Screenshots from the long afternoon/Vexlo 2026-12-17 03-06-24 shot-02.png';
  const longNote =
    'Recording failed: the encoder refused the frame size 3841x1081 of the recorded region because its width and ' +
    'height must be even, and the region lies across two screens with different scales';
  for (const viewport of [{ width: 620, height: 760 }, { width: 520, height: 560 }]) {
    test(`shows a saved file's name and a long note's lead and end at ${viewport.width}x${viewport.height}`, async () => {
      const { page } = await openSettings({ viewport });
      const shown = () =>
        page.evaluate(() => {
          const status = document.getElementById('status');
          const line = status.firstElementChild;
          return {
            text: status.textContent,
            title: status.title,
            inside: !line || (line.offsetHeight <= status.clientHeight && status.scrollWidth <= status.clientWidth),
            height: status.offsetHeight,
          };
        });
      await fire(page, 'vexlo://saved', longPath);
      const saved = await shown();
      assert.equal(saved.title, `Saved to ${longPath}`);
      assert.ok(saved.text.startsWith('Saved to /home/'), saved.text);
      assert.ok(saved.text.endsWith('Vexlo 2026-12-17 03-06-24 shot-02.png'), saved.text);
      assert.ok(saved.inside, 'the whole of what is shown is in view');

      await fire(page, 'vexlo://note', longNote);
      const note = await shown();
      assert.equal(note.title, longNote);
      assert.ok(note.text.startsWith('Recording failed: '), note.text);
      assert.ok(note.text.endsWith('different scales'), note.text);
      assert.ok(note.inside);
      // Messages coming and going never change the footer's height.
      await fire(page, 'vexlo://note', 'short');
      assert.equal((await shown()).height, note.height);
      assert.equal((await shown()).title, 'short');
    });
  }

  // Texts whose every character is two or more code units: a cut between
  // code units would show half a character.
  for (const [name, whole] of [
    ['emoji', `Saved to /home/ada/${'😀'.repeat(150)}.png`],
    ['emoji with skin tones', `Saved to /home/ada/${'👍🏽'.repeat(120)}.png`],
    ['combining accents', `Note: ${'e\u0301a\u0308'.repeat(120)}`],
  ]) {
    for (const viewport of [{ width: 620, height: 760 }, { width: 520, height: 560 }, { width: 571, height: 560 }]) {
      test(`shortening cuts between characters: ${name} at ${viewport.width}x${viewport.height}`, async () => {
        const { page } = await openSettings({ viewport });
        await fire(page, 'vexlo://note', whole);
        const shown = await text(page, 'status');
        assert.notEqual(shown, whole);
        assert.ok(shown.includes('…'));
        const characters = (t) => [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(t)].map((p) => p.segment);
        const known = new Set(characters(whole));
        const strange = characters(shown).filter((c) => c !== '…' && !known.has(c));
        assert.deepEqual(strange.map((c) => [...c].map((p) => p.codePointAt(0).toString(16))), []);
        assert.ok(shown.startsWith(whole.slice(0, 6)));
      });
    }
  }

  test('shortened to fit, a message is fitted again when the window grows', async () => {
    const { page } = await openSettings({ viewport: { width: 520, height: 560 } });
    await fire(page, 'vexlo://saved', longPath);
    assert.notEqual(await text(page, 'status'), `Saved to ${longPath}`);
    await page.setViewportSize({ width: 1400, height: 760 });
    await until(page, (whole) => document.getElementById('status').textContent === whole, `Saved to ${longPath}`);
  });
});

describe('welcome, events and buttons', () => {
  test('the first-run event shows the welcome; "Start Vexlo when I sign in" saves autostart at once', async () => {
    const { page } = await openSettings({ answers: answers({ save_config: { hold: true } }) });
    await fire(page, 'vexlo://first-run', true);
    assert.equal(await hidden(page, 'welcome'), false);
    await page.click('#welcome-yes');
    assert.equal(await hidden(page, 'welcome'), true);
    assert.equal(await checked(page, 'autostart'), 'true');
    assert.deepEqual(await saves(page), [{ ...DEFAULTS, autostart: true }]);
    assert.equal(await text(page, 'status'), 'Vexlo will start with Windows');
    await release(page, 'save_config', { value: bindingsFor(DEFAULTS) });
    await until(page, () => document.getElementById('status').textContent === 'Saved');
  });

  test('"Not now" only hides the welcome', async () => {
    const { page } = await openSettings();
    await fire(page, 'vexlo://first-run', true);
    await clearCalls(page);
    await page.click('#welcome-no');
    assert.equal(await hidden(page, 'welcome'), true);
    assert.deepEqual(await calls(page), []);
  });

  test('saved files and notes show in the status line for 5 s and 7 s; a new message replaces the old', async () => {
    const { page, clock } = await openSettings({ clock: T0 });
    await fire(page, 'vexlo://saved', '/home/ada/Pictures/Vexlo/Vexlo 2025-01-02.png');
    assert.equal(await text(page, 'status'), 'Saved to /home/ada/Pictures/Vexlo/Vexlo 2025-01-02.png');
    await clock.runFor(4999);
    assert.equal(await text(page, 'status'), 'Saved to /home/ada/Pictures/Vexlo/Vexlo 2025-01-02.png');
    await clock.runFor(1);
    assert.equal(await text(page, 'status'), '');

    await fire(page, 'vexlo://saved', '/tmp/a.png');
    await clock.runFor(4000);
    await fire(page, 'vexlo://note', 'Capture failed: no monitors');
    await clock.runFor(1500); // the earlier clearing, 5 s after the first message, is cancelled
    assert.equal(await text(page, 'status'), 'Capture failed: no monitors');
    await clock.runFor(5499);
    assert.equal(await text(page, 'status'), 'Capture failed: no monitors');
    await clock.runFor(1);
    assert.equal(await text(page, 'status'), '');
  });

  test('"Capture region", "All screens" and "Close to tray"', async () => {
    const { page } = await openSettings();
    await clearCalls(page);
    await page.click('#take');
    await page.click('#take-full');
    await page.click('#hide');
    assert.deepEqual(await calls(page), [
      { command: 'capture_now', args: { mode: 'region' } },
      { command: 'capture_now', args: { mode: 'full' } },
      { command: 'hideWindow', args: null },
    ]);
  });
});

describe('the footer stays in the window', () => {
  const refused = [binding('region', 'PrintScreen', false, 'taken'), ...bindingsFor(DEFAULTS).slice(1)];
  for (const viewport of [{ width: 620, height: 760 }, { width: 520, height: 560 }]) {
    test(`"ps-taken" going and coming five times under "ps-claim", scrolled to the end, at ${viewport.width}x${viewport.height}`, async () => {
      const { page } = await openSettings({ viewport, answers: answers({ windows_holds_printscreen: { value: true } }) });
      const measure = () =>
        page.evaluate(() => {
          const main = document.querySelector('main');
          return {
            range: main.scrollHeight - main.clientHeight,
            closeBottom: document.getElementById('hide').getBoundingClientRect().bottom,
          };
        });
      await fire(page, 'vexlo://bindings', refused);
      const first = await measure();
      for (let round = 0; round < 5; ++round) {
        await page.evaluate(() => document.querySelector('main').scrollTo(0, 1e6));
        const places = await controlPlaces(page);
        await fire(page, 'vexlo://bindings', bindingsFor(DEFAULTS));
        assert.deepEqual(await controlPlaces(page), places, `round ${round}: the panel going`);
        await fire(page, 'vexlo://bindings', refused);
        assert.deepEqual(await controlPlaces(page), places, `round ${round}: the panel coming`);
        assert.deepEqual(await measure(), first, `round ${round}`);
      }
      assert.ok(first.closeBottom <= viewport.height, `"Close to tray" ends at ${first.closeBottom}`);
    });
  }
});

describe('a key that another row has', () => {
  const states = (page) =>
    page.evaluate(() =>
      ['region', 'full', 'screen', 'record'].map((mode) => {
        const state = document.getElementById(`st-${mode}`);
        return [state.textContent, state.title, document.getElementById(`why-${mode}`).textContent];
      }),
    );

  test('typed into "Just this screen", Shift+PrintScreen stays refused and names "All screens at once"', async () => {
    const refusedAnswer = [
      binding('region', 'PrintScreen'),
      binding('full', 'Shift+PrintScreen'),
      binding('screen', 'Shift+PrintScreen', false, 'Shift+PrintScreen is already registered'),
      binding('record', 'Ctrl+Shift+PrintScreen'),
    ];
    const { page } = await openSettings({ answers: answers({ save_config: { value: refusedAnswer } }) });
    await page.click('#hk-screen');
    await page.keyboard.press('Shift+PrintScreen');
    await until(page, () => document.getElementById('status').textContent === 'Saved');
    assert.deepEqual((await saves(page)).map((cfg) => cfg.hotkey_screen), ['Shift+PrintScreen']);
    const reason = 'Already the key of “All screens at once”';
    assert.deepEqual((await states(page))[2], ['key taken', reason, reason]);
    assert.equal(await hidden(page, 'ps-taken'), true);
  });

  // [name, bindings, the refused row's reason, "ps-taken" shown]
  for (const [name, list, row, reason, panel] of [
    [
      'spelled another way',
      [binding('full', 'shift+printscreen'), binding('screen', ' Shift + PrintScreen', false, 'taken')],
      2,
      'Already the key of “All screens at once”',
      false,
    ],
    [
      '"Control" for "Ctrl", modifiers in another order',
      [binding('region', 'Shift+Control+F9'), binding('record', 'Ctrl+Shift+F9', false, 'taken')],
      3,
      'Already the key of “Select a region”',
      false,
    ],
    [
      'refused in both rows: another application has it',
      [
        binding('full', 'Shift+PrintScreen', false, 'Shift+PrintScreen is already taken by another program'),
        binding('screen', 'Shift+PrintScreen', false, 'Shift+PrintScreen is already registered'),
      ],
      2,
      'Shift+PrintScreen is already registered',
      true,
    ],
    [
      'another key with the same modifiers',
      [binding('full', 'Shift+PrintScreen'), binding('screen', 'Ctrl+PrintScreen', false, 'taken by OneDrive')],
      2,
      'taken by OneDrive',
      true,
    ],
  ]) {
    test(`${name}: the refused row says "${reason}", "ps-taken" ${panel ? 'shown' : 'hidden'}`, async () => {
      const { page } = await openSettings();
      await fire(page, 'vexlo://bindings', list);
      assert.deepEqual((await states(page))[row], ['key taken', reason, reason]);
      assert.equal(await hidden(page, 'ps-taken'), !panel);
    });
  }
});

// The browser's own accessibility tree: what a screen reader is told of the
// element that `selector` finds.
async function accessibleNode(view, selector) {
  const cdp = await view.context.newCDPSession(view.page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    const node = nodes[0];
    return { name: node.name?.value ?? '', description: node.description?.value ?? '', value: node.value?.value };
  } finally {
    await cdp.detach();
  }
}

// Contrast ratio of two computed CSS colours ("rgb(r, g, b)").
function contrast(a, b) {
  const luminance = (colour) => {
    const [r, g, bl] = colour.match(/[\d.]+/g).slice(0, 3).map((c) => {
      const v = Number(c) / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('for screen readers and the keyboard', () => {
  const duplicate = [
    binding('region', 'PrintScreen'),
    binding('full', 'Shift+PrintScreen'),
    binding('screen', 'Shift+PrintScreen', false, 'Shift+PrintScreen is already registered'),
    binding('record', 'Ctrl+Shift+PrintScreen', false, 'Ctrl+Shift+PrintScreen is already taken by another program'),
  ];

  test('a shortcut field says that it waits for a key combination, what it holds and its row\'s state', async () => {
    const view = await openSettings({ answers: answers({ config: { hotkey_screen: 'Shift+PrintScreen', hotkey_record: '' } }) });
    await fire(view.page, 'vexlo://bindings', [...duplicate.slice(0, 3), binding('record', '')]);
    // [field, what its description holds]
    for (const [field, parts] of [
      ['#hk-region', ['Waits for a key combination', 'Now PrintScreen.', 'active']],
      ['#hk-screen', ['Waits for a key combination', 'Now Shift+PrintScreen.', 'key taken', 'Already the key of “All screens at once”']],
      ['#hk-record', ['Waits for a key combination', 'Now no shortcut.', 'not bound']],
    ]) {
      const node = await accessibleNode(view, field);
      for (const part of parts) assert.ok(node.description.includes(part), `${field}: "${node.description}" lacks "${part}"`);
    }
    // Waiting for keys, the field still tells what it holds.
    await view.page.click('#hk-screen');
    assert.equal(await value(view.page, 'hk-screen'), 'press keys…');
    assert.ok((await accessibleNode(view, '#hk-screen')).description.includes('Now Shift+PrintScreen.'));
  });

  test('a refused row\'s reason is reached with Tab and shown while its state has the keyboard', async () => {
    const view = await openSettings({ answers: answers({ config: { hotkey_screen: 'Shift+PrintScreen' } }) });
    const { page } = view;
    await fire(page, 'vexlo://bindings', duplicate);
    const reasonShown = (mode) =>
      page.evaluate((m) => document.getElementById(`why-${m}`).checkVisibility(), mode);
    await page.focus('#hk-region');
    await page.keyboard.press('Escape');
    // An active row has no reason: Tab goes on to the next field.
    await page.focus('#hk-full');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'hk-region');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'hk-full');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'hk-screen');
    assert.equal(await reasonShown('screen'), false);
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'st-screen');
    assert.equal(await reasonShown('screen'), true);
    assert.equal(await text(page, 'why-screen'), 'Already the key of “All screens at once”');
    assert.equal((await accessibleNode(view, '#st-screen')).description, 'Already the key of “All screens at once”');
    await page.screenshot({ path: path.join(OUT, 'settings-reason-on-focus.png') });
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'hk-record');
    assert.equal(await reasonShown('screen'), false);
    // Once the key is free the state is no longer a stop on the way.
    await fire(page, 'vexlo://bindings', bindingsFor(DEFAULTS));
    await page.focus('#hk-screen');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'hk-record');
  });

  test('the sliders are read as their readouts: the dim slider says "45%"', async () => {
    const { page } = await openSettings({ answers: answers({ config: { format: 'jpeg' } }) });
    const valueText = (id) => page.evaluate((i) => document.getElementById(i).getAttribute('aria-valuetext'), id);
    assert.equal(await valueText('dim'), '45%');
    assert.equal(await valueText('quality'), '92%');
    await page.focus('#dim');
    await page.keyboard.press('ArrowRight');
    assert.equal(await valueText('dim'), '50%');
    assert.equal(await text(page, 'dim-out'), '50%');
  });

  for (const colorScheme of ['light', 'dark']) {
    test(`field edges and the off switch stand out 3:1 from the panel, ${colorScheme}`, async () => {
      const { page } = await openSettings({ colorScheme, answers: answers({ config: { format: 'jpeg' } }) });
      const colours = await page.evaluate(() => {
        const edge = (id) => {
          const element = document.getElementById(id);
          return [id, getComputedStyle(element).borderTopColor, getComputedStyle(element.closest('.panel')).backgroundColor];
        };
        const off = document.getElementById('autostart');
        return [
          ...['hk-region', 'dir', 'pattern', 'format'].map(edge),
          edge('autostart'),
          [off.getAttribute('aria-checked'), getComputedStyle(off).backgroundColor, getComputedStyle(off, '::after').backgroundColor],
        ];
      });
      for (const [what, colour, against] of colours.slice(0, -1)) {
        assert.ok(contrast(colour, against) >= 3, `${what}: ${colour} on ${against} is ${contrast(colour, against).toFixed(2)}:1`);
      }
      // The off switch: its knob stands out from its track too.
      const [checkedState, track, knob] = colours.at(-1);
      assert.equal(checkedState, 'false');
      assert.ok(contrast(track, knob) >= 3, `knob ${knob} on track ${track}`);
    });
  }

  test('text fields and the format list show a focus ring at least 2 px wide', async () => {
    const { page } = await openSettings({ colorScheme: 'light' });
    for (const id of ['hk-region', 'dir', 'pattern', 'format']) {
      await page.focus(`#${id}`);
      const ring = await page.evaluate((i) => {
        const style = getComputedStyle(document.getElementById(i));
        return { style: style.outlineStyle, width: parseFloat(style.outlineWidth) };
      }, id);
      assert.notEqual(ring.style, 'none', id);
      assert.ok(ring.width >= 2, `${id}: ${ring.width} px`);
      await page.keyboard.press('Escape');
    }
  });
});

describe('a slow or faulty host', () => {
  test('a save unanswered for 5 s says it is not confirmed; its late answer says "Saved"', async () => {
    const { page, clock } = await openSettings({ clock: T0, answers: answers({ save_config: { hold: true } }) });
    await page.click('#autostart');
    await untilCalls(page, 'save_config', 1);
    await clock.runFor(4999);
    assert.equal(await text(page, 'status'), '');
    await clock.runFor(1);
    assert.equal(await text(page, 'status'), 'Not confirmed yet: Vexlo has not answered the save');
    // It stays until the answer comes.
    await clock.runFor(60000);
    assert.equal(await text(page, 'status'), 'Not confirmed yet: Vexlo has not answered the save');
    await release(page, 'save_config', { value: bindingsFor(DEFAULTS) });
    await until(page, () => document.getElementById('status').textContent === 'Saved');
    // An answered save leaves nothing waiting to say it was not confirmed.
    await clock.runFor(10000);
    assert.equal(await text(page, 'status'), '');
  });

  // [name, how the older save is answered]
  for (const [name, olderAnswer] of [
    ['refusing its key', { value: [binding('screen', 'F8', false, 'F8 is already taken by another program')] }],
    ['failing', { error: 'could not write config.json: disk full' }],
  ]) {
    test(`an older save answered after a newer one, ${name}, changes nothing`, async () => {
      const { page } = await openSettings({ answers: answers({ save_config: { hold: true } }) });
      await page.click('#hk-screen');
      await page.keyboard.press('F8');
      await page.click('#hk-screen');
      await page.keyboard.press('Backspace');
      assert.deepEqual((await saves(page)).map((cfg) => cfg.hotkey_screen), ['F8', '']);
      await release(page, 'save_config', { value: bindingsFor({ ...DEFAULTS, hotkey_screen: '' }) }, { latest: true });
      await until(page, () => document.getElementById('status').textContent === 'Saved');
      await release(page, 'save_config', olderAnswer);
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.equal(await text(page, 'st-screen'), 'not bound');
      assert.equal(await text(page, 'status'), 'Saved');
      assert.equal(await value(page, 'hk-screen'), '—');
    });
  }

  test('a start-up state list answered after a save\'s is not shown', async () => {
    const { page } = await openSettings({
      waitForStart: false,
      answers: answers({ hotkey_status: { hold: true }, save_config: { bindingsFromCfg: {} } }),
    });
    await untilCalls(page, 'hotkey_status', 1);
    await page.click('#hk-screen');
    await page.keyboard.press('Backspace');
    await until(page, () => document.getElementById('st-screen').textContent === 'not bound');
    await release(page, 'hotkey_status', { value: bindingsFor(DEFAULTS) });
    await untilCalls(page, 'windows_holds_printscreen', 1);
    assert.equal(await text(page, 'st-screen'), 'not bound');
  });

  const never = /undefined|NaN|TypeError|\[object Object\]|null/;
  // [name, answers, what the user does, the status line then]
  for (const [name, given, act, status] of [
    ['get_config answering null', { get_config: { value: null } }, null, 'Could not read the settings: the answer was not understood'],
    ['get_config answering no settings', { get_config: { value: { config: {} } } }, null, 'Could not read the settings: the answer was not understood'],
    [
      'get_config answering a dim that is not a number',
      { get_config: { value: { config: { ...DEFAULTS, dim: 'dark' }, resolvedSaveDir: DEFAULT_DIR } } },
      null,
      'Could not read the settings: the answer was not understood',
    ],
    [
      'get_config answering a folder that is not a text',
      { get_config: { value: { config: DEFAULTS, resolvedSaveDir: { path: '/x' } } } },
      null,
      '',
    ],
    ['save_config answering an object', { save_config: { value: { ok: true } } }, '#autostart', 'Saved, but the shortcut states could not be read: the answer was not understood'],
    ['save_config answering a list of nothing', { save_config: { value: [null, 3] } }, '#autostart', 'Saved, but the shortcut states could not be read: the answer was not understood'],
    ['save_config failing with an object', { save_config: { error: { code: 5 } } }, '#autostart', 'Could not save: no reason was given'],
    ['save_config failing with nothing', { save_config: { error: null } }, '#autostart', 'Could not save: no reason was given'],
    ['take_printscreen answering an object', { windows_holds_printscreen: { value: true }, take_printscreen: { value: { region: 1 } } }, '#ps-take', "Windows has been told to let go — sign out and back in, and the key is Vexlo's"],
    ['hotkey_status answering broken states', { hotkey_status: { value: [{ mode: 'region' }] } }, null, ''],
  ]) {
    test(`${name}: the page says "${status}" and nothing broken`, async () => {
      const { page } = await openSettings({ answers: answers(given) });
      if (act) {
        await page.click(act);
        await until(page, () => document.getElementById('status').textContent !== '');
      }
      assert.equal(await text(page, 'status'), status);
      const shown = await page.evaluate(() =>
        [
          document.body.innerText,
          document.getElementById('status').title,
          ...[...document.querySelectorAll('input, select')].map((control) => control.value),
          ...[...document.querySelectorAll('[title]')].map((element) => element.title),
        ].join('\n'),
      );
      assert.doesNotMatch(shown, never);
    });
  }

  test('events with payloads of the wrong kind show nothing and break nothing', async () => {
    const { page } = await openSettings();
    await fire(page, 'vexlo://note', { text: 'x' });
    await fire(page, 'vexlo://saved', null);
    await fire(page, 'vexlo://bindings', [{ mode: 'region', accelerator: 'F1' }]);
    await fire(page, 'vexlo://bindings', 'all ok');
    assert.equal(await text(page, 'status'), '');
    assert.equal(await text(page, 'st-region'), 'active');
  });
});

describe('look', () => {
  for (const viewport of [{ width: 620, height: 760 }, { width: 520, height: 560 }]) {
    test(`every row keeps its label whole at ${viewport.width}x${viewport.height}`, async () => {
      const { page } = await openSettings({ viewport, answers: answers({ config: { format: 'jpeg' } }) });
      const faults = await page.evaluate(() => {
        const found = [];
        for (const label of document.querySelectorAll('.row > label, .row > .label')) {
          const row = label.closest('.row');
          const lineHeight = parseFloat(getComputedStyle(label).lineHeight);
          const name = label.textContent;
          if (label.scrollWidth > label.clientWidth) found.push(`${name}: cut`);
          if (label.getBoundingClientRect().height > lineHeight * 1.5) found.push(`${name}: broken over lines`);
          const rowBox = row.getBoundingClientRect();
          for (const child of row.querySelectorAll('*')) {
            const box = child.getBoundingClientRect();
            if (box.width > 0 && (box.right > rowBox.right + 0.5 || box.left < rowBox.left - 0.5)) {
              found.push(`${name}: ${child.id || child.className} outside the row`);
            }
            if (child !== label && box.width > 0 && box.top < label.getBoundingClientRect().bottom &&
                box.left < label.getBoundingClientRect().right && box.right > label.getBoundingClientRect().left) {
              found.push(`${name}: ${child.id || child.className} over the label`);
            }
          }
        }
        return found;
      });
      assert.deepEqual(faults, []);
      await page.screenshot({ path: path.join(OUT, `settings-rows-${viewport.width}x${viewport.height}.png`), fullPage: true });
    });
  }

  for (const colorScheme of ['dark', 'light']) {
    test(`renders in the ${colorScheme} colour set`, async () => {
      const { page } = await openSettings({
        colorScheme,
        answers: answers({ windows_holds_printscreen: { value: true }, config: { format: 'jpeg' } }),
      });
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, colorScheme === 'dark' ? 'rgb(15, 18, 22)' : 'rgb(245, 247, 250)');
      await fire(page, 'vexlo://first-run', true);
      await fire(page, 'vexlo://bindings', [
        binding('region', 'PrintScreen', false, 'PrintScreen is already registered'),
        binding('full', 'Shift+PrintScreen'),
        binding('screen', ''),
        binding('record', 'Ctrl+Shift+PrintScreen'),
      ]);
      await fire(page, 'vexlo://saved', '/home/ada/Pictures/Vexlo/Vexlo 2025-01-02 03-04-05.png');
      await page.screenshot({ path: path.join(OUT, `settings-${colorScheme}.png`), fullPage: true });
      // The whole document, scrolled part included.
      await page.setViewportSize({ width: 620, height: 1500 });
      await page.screenshot({ path: path.join(OUT, `settings-${colorScheme}-full.png`) });
    });
  }
});

describe('a save that did not go through', () => {
  const NOT_IN_FORCE = 'Not in force: PrintScreen is still the key';
  // The region row once Ctrl+Shift+S is in force.
  const IN_FORCE_ROW = { field: 'Ctrl+Shift+S', state: ['active', 'state ok', ''], why: '', holds: 'Now Ctrl+Shift+S.' };
  // The row, its state text, class and tooltip, and what the field's
  // description says it holds.
  const regionRow = (page) =>
    page.evaluate(() => {
      const state = document.getElementById('st-region');
      return {
        field: document.getElementById('hk-region').value,
        state: [state.textContent, state.className, state.title],
        why: document.getElementById('why-region').textContent,
        holds: document.getElementById('holds-region').textContent,
      };
    });

  // [kind, save_config's answer, what happens before the page knows, the
  //  status line then]
  const kinds = [
    ['refused by the host', { error: 'could not write config.json: disk full' }, null,
      'Could not save: could not write config.json: disk full'],
    ['never answered', { hold: true }, async ({ clock }) => clock.runFor(5000),
      'Not confirmed yet: Vexlo has not answered the save'],
    ['answered with something that is not a state list', { value: { ok: true } }, null,
      'Saved, but the shortcut states could not be read: the answer was not understood'],
    [
      'failing after an older save (F8 for "Just this screen") succeeded',
      { hold: true },
      async ({ page }) => {
        // The older save went through: the host has F8 in force.
        const older = bindingsFor({ ...DEFAULTS, hotkey_screen: 'F8' });
        await setAnswer(page, 'hotkey_status', { value: older });
        await release(page, 'save_config', { value: older });
        await release(page, 'save_config', { error: 'could not write config.json: disk full' });
      },
      'Could not save: could not write config.json: disk full',
    ],
  ];
  for (const [kind, saveAnswer, then, status] of kinds) {
    test(`${kind}: the region row does not show Ctrl+Shift+S as active`, async () => {
      const view = await openSettings({ clock: T0, answers: answers({ save_config: saveAnswer }) });
      const { page, clock } = view;
      const older = kind.startsWith('failing after');
      if (older) {
        await page.click('#hk-screen');
        await page.keyboard.press('F8');
      }
      const asked = (await calls(page, 'hotkey_status')).length;
      await page.click('#hk-region');
      await page.keyboard.press('Control+Shift+KeyS');
      if (then) await then(view);
      await until(page, (s) => document.getElementById('status').textContent === s, status, `"${status}"`);
      // The page asks the host what it has in force.
      await untilCalls(page, 'hotkey_status', asked + 1);
      await until(page, () => document.getElementById('st-region').textContent === 'not saved');
      const expected = {
        field: 'Ctrl+Shift+S',
        state: ['not saved', 'state bad', NOT_IN_FORCE],
        why: NOT_IN_FORCE,
        holds: 'Now PrintScreen.',
      };
      assert.deepEqual(await regionRow(page), expected);
      const description = (await accessibleNode(view, '#hk-region')).description;
      assert.ok(description.includes('Now PrintScreen.') && description.includes(NOT_IN_FORCE), description);
      assert.ok(!description.includes('Ctrl+Shift+S'), description);
      if (older) assert.equal(await text(page, 'st-screen'), 'active');
      // Long after the message has gone, the row still says so.
      await clock.runFor(60000);
      assert.deepEqual(await regionRow(page), expected);

      // The next save that goes through brings the copy into force.
      await setAnswer(page, 'save_config', { bindingsFromCfg: {} });
      await page.click('#autostart');
      await until(page, () => document.getElementById('st-region').textContent === 'active');
      assert.equal((await saves(page)).at(-1).hotkey_region, 'Ctrl+Shift+S');
      assert.deepEqual(await regionRow(page), IN_FORCE_ROW);
    });
  }

  // [what the host answers, when and how]: the answer does not confirm
  // Ctrl+Shift+S for the region, and the page is told nothing more (the
  // host's state list is not answered).
  const unconfirmed = [
    ['an empty list', null, { value: [] }, 'Saved, but a new shortcut is not in force'],
    ['a list that leaves the row out', null, { value: bindingsFor(DEFAULTS).slice(1) },
      'Saved, but a new shortcut is not in force'],
    ['a list with the old key still in force for the row', null, { value: bindingsFor(DEFAULTS) },
      'Saved, but a new shortcut is not in force'],
    ['a refusal, after a bindings event naming only an unknown mode',
      (page) => fire(page, 'vexlo://bindings', [binding('window', 'F2')]),
      { error: 'read-only' }, 'Could not save: read-only'],
  ];
  for (const [kind, before, answer, status] of unconfirmed) {
    test(`a save answered with ${kind}: the row reads "saving…", then "not saved" with the key in force`, async () => {
      const { page } = await openSettings({ answers: answers({ save_config: { hold: true } }) });
      await setAnswer(page, 'hotkey_status', { hold: true });
      if (before) await before(page);
      assert.equal(await text(page, 'st-region'), 'active');
      await page.click('#hk-region');
      await page.keyboard.press('Control+Shift+KeyS');
      await untilCalls(page, 'save_config', 1);
      // Unanswered, the row claims nothing.
      assert.deepEqual(await regionRow(page), {
        field: 'Ctrl+Shift+S',
        state: ['saving…', 'state', ''],
        why: '',
        holds: 'Now PrintScreen.',
      });
      await release(page, 'save_config', answer);
      await until(page, (s) => document.getElementById('status').textContent === s, status, `"${status}"`);
      assert.deepEqual(await regionRow(page), {
        field: 'Ctrl+Shift+S',
        state: ['not saved', 'state bad', NOT_IN_FORCE],
        why: NOT_IN_FORCE,
        holds: 'Now PrintScreen.',
      });
      // The other rows, whose keys did not change, keep their states.
      assert.deepEqual(
        await page.evaluate(() => ['st-full', 'st-screen', 'st-record'].map((id) => document.getElementById(id).textContent)),
        ['active', 'active', 'active'],
      );
    });
  }

  test('while a save of another setting is unanswered, the rows keep their states', async () => {
    const { page } = await openSettings({ answers: answers({ save_config: { hold: true } }) });
    await page.click('#autostart');
    await untilCalls(page, 'save_config', 1);
    assert.equal(await text(page, 'st-region'), 'active');
    // A confirmed key then reads "active" again.
    await page.click('#hk-region');
    await page.keyboard.press('Control+Shift+KeyS');
    assert.equal(await text(page, 'st-region'), 'saving…');
    await release(page, 'save_config', { value: bindingsFor({ ...DEFAULTS, hotkey_region: 'Ctrl+Shift+S' }) }, { latest: true });
    await until(page, () => document.getElementById('status').textContent === 'Saved');
    assert.deepEqual(await regionRow(page), IN_FORCE_ROW);
  });

  test('an answer not understood, while the host has the new key in force: the row reads "active"', async () => {
    const { page } = await openSettings({ answers: answers({ save_config: { value: 'done' } }) });
    await setAnswer(page, 'hotkey_status', { value: bindingsFor({ ...DEFAULTS, hotkey_region: 'Ctrl+Shift+S' }) });
    await page.click('#hk-region');
    await page.keyboard.press('Control+Shift+KeyS');
    await untilCalls(page, 'hotkey_status', 2);
    await until(page, () => document.getElementById('holds-region').textContent === 'Now Ctrl+Shift+S.');
    assert.deepEqual(await regionRow(page), IN_FORCE_ROW);
  });

  test('a cleared shortcut whose save fails says the old key is still in force', async () => {
    const { page } = await openSettings({ answers: answers({ save_config: { error: 'read-only' } }) });
    await page.click('#hk-region');
    await page.keyboard.press('Backspace');
    await until(page, () => document.getElementById('st-region').textContent === 'not saved');
    assert.deepEqual(await regionRow(page), {
      field: '—',
      state: ['not saved', 'state bad', NOT_IN_FORCE],
      why: NOT_IN_FORCE,
      holds: 'Now PrintScreen.',
    });
  });
});

describe('the keyboard keeps its place', () => {
  // Tabs from "Capture region" into the region's field, as a keyboard user.
  async function tabIntoRegion(page) {
    await page.focus('#take');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'hk-region');
    assert.equal(await value(page, 'hk-region'), 'press keys…');
  }
  const lastHotkeyCall = async (page) =>
    (await calls(page)).map((call) => call.command).filter((c) => c.endsWith('_hotkeys')).at(-1);

  // [what ends the waiting, the keys, what the field shows then, saves]
  for (const [name, keys, shown, saved] of [
    ['a shortcut', 'Control+Shift+KeyS', 'Ctrl+Shift+S', 1],
    ['Escape', 'Escape', 'PrintScreen', 0],
    ['Backspace', 'Backspace', '—', 1],
  ]) {
    test(`after ${name} the field keeps the focus with its new value, and Tab goes on`, async () => {
      const view = await openSettings();
      const { page } = view;
      await tabIntoRegion(page);
      await page.keyboard.press(keys);
      assert.equal(await focusedId(page), 'hk-region');
      assert.equal(await value(page, 'hk-region'), shown);
      assert.equal((await calls(page, 'save_config')).length, saved);
      // A screen reader reads the field: its value, and that Enter changes it.
      const node = await accessibleNode(view, '#hk-region');
      assert.equal(node.value, shown);
      assert.ok(node.description.includes('Press Enter to change it.'), node.description);
      // The field no longer waits: the shortcuts are back and a key stores
      // nothing.
      assert.equal(await lastHotkeyCall(page), 'resume_hotkeys');
      await page.keyboard.press('F9');
      assert.equal((await calls(page, 'save_config')).length, saved);
      assert.equal(await value(page, 'hk-region'), shown);
      // The next Tab goes on to the next field, which waits.
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'hk-full');
      assert.equal(await value(page, 'hk-full'), 'press keys…');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedId(page), 'hk-region');
      assert.equal(await value(page, 'hk-region'), 'press keys…');
    });
  }

  for (const key of ['Enter', 'Space']) {
    test(`${key} on a field that was just set waits for keys again`, async () => {
      const { page } = await openSettings();
      await tabIntoRegion(page);
      await page.keyboard.press('F7');
      assert.equal(await value(page, 'hk-region'), 'F7');
      await page.keyboard.press(key);
      assert.equal(await value(page, 'hk-region'), 'press keys…');
      assert.equal(await lastHotkeyCall(page), 'suspend_hotkeys');
      await page.keyboard.press('F9');
      assert.deepEqual((await saves(page)).map((cfg) => cfg.hotkey_region), ['F7', 'F9']);
      assert.equal(await focusedId(page), 'hk-region');
    });
  }

  // The window losing the focus and getting it back, as WebKitGTK reports
  // it: the window's blur, then the field's; the field's focus twice, then
  // the window's twice; document.hasFocus() reads true in the field's blur.
  async function leaveAndComeBack(page) {
    await page.evaluate(() => {
      const field = document.activeElement;
      window.dispatchEvent(new FocusEvent('blur'));
      Object.defineProperty(document, 'hasFocus', { value: () => true, configurable: true });
      field.dispatchEvent(new FocusEvent('blur'));
      delete document.hasFocus;
      for (const target of [field, field, window, window]) target.dispatchEvent(new FocusEvent('focus'));
    });
  }

  test('back from another window, a field does not wait, whether it was set or waiting when the window left', async () => {
    const { page } = await openSettings();
    await tabIntoRegion(page);
    await page.keyboard.press('F7');
    await leaveAndComeBack(page);
    assert.equal(await focusedId(page), 'hk-region');
    assert.equal(await value(page, 'hk-region'), 'F7');
    assert.equal(await lastHotkeyCall(page), 'resume_hotkeys');
    // A key then is the program's: the field stores nothing.
    await page.keyboard.press('F9');
    assert.deepEqual((await saves(page)).map((cfg) => cfg.hotkey_region), ['F7']);
    // A click on it waits for keys; the window leaving lets go of the wait.
    await page.click('#hk-region');
    assert.equal(await value(page, 'hk-region'), 'press keys…');
    assert.equal(await lastHotkeyCall(page), 'suspend_hotkeys');
    await leaveAndComeBack(page);
    assert.equal(await value(page, 'hk-region'), 'F7');
    assert.equal(await lastHotkeyCall(page), 'resume_hotkeys');
    // Enter waits again, and the next key is stored.
    await page.keyboard.press('Enter');
    assert.equal(await value(page, 'hk-region'), 'press keys…');
    await page.keyboard.press('F9');
    assert.deepEqual((await saves(page)).map((cfg) => cfg.hotkey_region), ['F7', 'F9']);
  });

  test('a field tabbed into after the window came back waits as ever', async () => {
    const { page } = await openSettings();
    await tabIntoRegion(page);
    await page.keyboard.press('F7');
    await leaveAndComeBack(page);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'hk-region');
    assert.equal(await value(page, 'hk-region'), 'press keys…');
  });

  test('four shortcuts set by keyboard: one Tab from each to the next', async () => {
    const { page } = await openSettings();
    await tabIntoRegion(page);
    for (const [mode, key] of [['region', 'F5'], ['full', 'F6'], ['screen', 'F7'], ['record', 'F8']]) {
      assert.equal(await focusedId(page), `hk-${mode}`);
      await page.keyboard.press(key);
      if (mode !== 'record') await page.keyboard.press('Tab');
    }
    const last = (await saves(page)).at(-1);
    assert.deepEqual([last.hotkey_region, last.hotkey_full, last.hotkey_screen, last.hotkey_record], ['F5', 'F6', 'F7', 'F8']);
  });

  for (const [button, tabs] of [['welcome-yes', 1], ['welcome-no', 2]]) {
    test(`Enter on "${button}" leaves the keyboard where the welcome was: the next Tab reaches the first field`, async () => {
      const { page } = await openSettings();
      await fire(page, 'vexlo://first-run', true);
      await page.focus('#take');
      for (let tab = 0; tab < tabs; ++tab) await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), button);
      await page.keyboard.press('Enter');
      assert.equal(await hidden(page, 'welcome'), true);
      assert.equal(await focusedId(page), 'keys-heading');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'hk-region');
    });
  }
});

// The colour that shows behind an element: the backgrounds of it and its
// ancestors laid over each other, in whole steps as the screen shows it, as
// "rgb(r, g, b)".
function backdropOf(page, selector) {
  return page.evaluate((s) => {
    const layers = [];
    for (let element = document.querySelector(s); element; element = element.parentElement) {
      const [r, g, b, a = 1] = getComputedStyle(element).backgroundColor.match(/[\d.]+/g).map(Number);
      layers.push([r, g, b, a]);
    }
    let colour = [255, 255, 255];
    for (const [r, g, b, a] of layers.reverse()) colour = colour.map((c, i) => c * (1 - a) + [r, g, b][i] * a);
    return `rgb(${colour.map(Math.round).join(', ')})`;
  }, selector);
}

describe('smaller things', () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`the welcome heading stands out 4.5:1 from its tinted panel, ${colorScheme}`, async () => {
      const { page } = await openSettings({ colorScheme });
      await fire(page, 'vexlo://first-run', true);
      const heading = await page.evaluate(() => getComputedStyle(document.querySelector('#welcome h2')).color);
      const backdrop = await backdropOf(page, '#welcome h2');
      const ratio = contrast(heading, backdrop);
      assert.ok(ratio >= 4.5, `${heading} on ${backdrop} is ${ratio.toFixed(3)}:1`);
    });
  }

  test('a binding of a mode the page does not know changes no row', async () => {
    const { page } = await openSettings();
    const before = await page.evaluate(() =>
      [...document.querySelectorAll('.state, .why, .hidden-text')].map((e) => [e.id, e.textContent, e.className, e.title]),
    );
    for (const list of [
      [binding('window', 'F2', false, 'F2 is taken')],
      [binding('Screen', '')],
      [binding('', 'Ctrl+F3')],
    ]) {
      await fire(page, 'vexlo://bindings', list);
      const after = await page.evaluate(() =>
        [...document.querySelectorAll('.state, .why, .hidden-text')].map((e) => [e.id, e.textContent, e.className, e.title]),
      );
      assert.deepEqual(after, before, JSON.stringify(list));
    }
    assert.equal(await text(page, 'st-screen'), 'active');
  });

  // Large text as WebKitGTK draws it: the whole page zoomed, so a window of
  // W × H px holds a page of W/f × H/f px drawn at f device pixels each.
  for (const [width, height] of [[520, 560], [620, 760]]) {
    for (const factor of [1.75, 2]) {
      test(`a ${width}x${height} window at ${factor * 100} % text: the header and footer keep their content in their boxes`, async () => {
        const { page } = await openSettings({
          viewport: { width: Math.round(width / factor), height: Math.round(height / factor) },
          deviceScaleFactor: factor,
        });
        await fire(page, 'vexlo://note', 'Capture failed: the desktop could not be read');
        const faults = await page.evaluate(() => {
          const found = [];
          const MARGIN = 8;
          const box = (element) => element.getBoundingClientRect();
          const words = (element) => {
            const range = document.createRange();
            range.selectNodeContents(element);
            return [...range.getClientRects()];
          };
          const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
          const within = (inner, outer, margin = 0) =>
            inner.left >= outer.left + margin - 0.5 &&
            inner.right <= outer.right - margin + 0.5 &&
            inner.top >= outer.top - 0.5 &&
            inner.bottom <= outer.bottom + 0.5;
          const take = document.getElementById('take');
          const title = document.querySelector('.title');
          for (const line of [...words(document.querySelector('h1')), ...words(document.querySelector('.subtitle'))]) {
            if (overlaps(line, box(take))) found.push(`the title's text at ${line.left}-${line.right} runs under "Capture region"`);
            if (!within(line, box(title))) found.push(`the title's text at ${line.left}-${line.right} leaves its column`);
          }
          const sides = { left: 0, right: innerWidth, top: 0, bottom: innerHeight };
          for (const button of [take, document.getElementById('take-full'), document.getElementById('hide')]) {
            if (!within(box(button), sides, MARGIN)) found.push(`#${button.id} at ${box(button).left}-${box(button).right} is not ${MARGIN} px inside the window`);
            for (const line of words(button)) {
              if (!within(line, box(button))) found.push(`#${button.id}: its text is cut`);
            }
          }
          if (!within(box(document.getElementById('hide')), box(document.querySelector('footer')))) found.push('#hide leaves the footer');
          return found;
        });
        assert.deepEqual(faults, []);
        await page.screenshot({ path: path.join(OUT, `settings-zoom-${width}-${factor * 100}.png`) });
      });
    }
  }

  // Enlarges the page's text as the engines' text zoom does: every font size
  // and line height by `factor`, the layout's own lengths unchanged.
  async function enlargeText(page, factor) {
    await page.evaluate((f) => {
      window.__textSizes ??= [document.documentElement, ...document.querySelectorAll('*')].map((element) => {
        const style = getComputedStyle(element);
        return [element, parseFloat(style.fontSize), style.lineHeight];
      });
      for (const [element, size, lineHeight] of window.__textSizes) {
        element.style.fontSize = `${size * f}px`;
        if (lineHeight.endsWith('px')) element.style.lineHeight = `${parseFloat(lineHeight) * f}px`;
      }
    }, factor);
  }

  for (const notices of [false, true]) {
    test(`with the text at 150-200 % the footer stays in the window${notices ? ', both PrintScreen notices shown' : ''}`, async () => {
      const refused = [binding('region', 'PrintScreen', false, 'taken'), ...bindingsFor(DEFAULTS).slice(1)];
      const { page } = await openSettings({
        answers: answers({ windows_holds_printscreen: { value: notices }, hotkey_status: { value: notices ? refused : bindingsFor(DEFAULTS) } }),
      });
      for (const viewport of [{ width: 520, height: 560 }, { width: 620, height: 760 }, { width: 1280, height: 900 }]) {
        await page.setViewportSize(viewport);
        for (const factor of [1.5, 1.75, 2]) {
          await enlargeText(page, factor);
          await fire(page, 'vexlo://note', 'Capture failed: the desktop could not be read');
          const faults = await page.evaluate(() => {
            const found = [];
            const inside = (box) => box.left >= -0.5 && box.top >= -0.5 && box.right <= innerWidth + 0.5 && box.bottom <= innerHeight + 0.5;
            const footer = document.querySelector('footer');
            for (const element of [footer, ...footer.children, document.getElementById('status'), ...footer.querySelectorAll('.actions button')]) {
              const box = element.getBoundingClientRect();
              const name = element.id || element.className;
              // The notices' box is empty while both are hidden.
              if (element.classList.contains('notices') && element.querySelectorAll('.warn:not([hidden])').length === 0) continue;
              if (box.width < 1 || box.height < 1) found.push(`${name}: no room`);
              else if (!inside(box)) found.push(`${name}: ${box.left},${box.top} to ${box.right},${box.bottom}`);
              if (element.tagName === 'BUTTON') {
                const range = document.createRange();
                range.selectNodeContents(element);
                const words = range.getBoundingClientRect();
                if (words.top < box.top - 0.5 || words.bottom > box.bottom + 0.5 || words.right > box.right + 0.5) {
                  found.push(`${name}: its text is cut`);
                }
              }
            }
            // Some of the message shows.
            if (!document.getElementById('status').textContent.startsWith('Capture')) found.push('the status line is empty');
            return found;
          });
          assert.deepEqual(faults, [], `${viewport.width}x${viewport.height} at ${factor * 100} %`);
          if (viewport.width === 520 && factor === 2) {
            await page.screenshot({ path: path.join(OUT, `settings-text-200-${notices ? 'notices' : 'plain'}.png`) });
          }
        }
      }
    });
  }
});
