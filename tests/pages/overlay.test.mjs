// The overlay page (dist/overlay.html) in Chromium against the mock host:
// a window of 1920 × 1080 page pixels over a frozen frame.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  OUT,
  calls,
  clearCalls,
  desktopPicture,
  fire,
  launchBrowser,
  openPage,
  startServer,
  until,
  untilCalls,
} from './harness.mjs';

const WIDTH = 1920;
const HEIGHT = 1080;
const T0 = Date.UTC(2025, 0, 2, 3, 4, 5);
const ENDING = ['overlay_finish', 'overlay_take_all', 'overlay_cancel', 'overlay_record_region', 'overlay_record_point'];

let browser;
let server;
let opened = [];
// The frame the tests serve: a small picture, since the page stretches any
// picture over the window and takes the frame's size from the FrameMeta.
// The rendered look gets a full-size one.
const smallFrame = desktopPicture(WIDTH / 4, HEIGHT / 4);

before(async () => {
  server = await startServer();
  server.setFrame(smallFrame);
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

// A FrameMeta for a frame shown at `scale` frame pixels per page pixel.
function meta({ scale = 2, record = false, dim = 0.45 } = {}) {
  return { width: WIDTH * scale, height: HEIGHT * scale, dim, record };
}

function overlayAnswers(frameMeta) {
  const answers = { frame_meta: { value: frameMeta }, overlay_ready: { value: null } };
  for (const command of ENDING) answers[command] = { value: null };
  return answers;
}

// Opens the overlay page; with a FrameMeta answered at load it waits until
// the page reported the picture loaded, and forgets the start's commands.
async function openOverlay({ frameMeta = meta(), clock } = {}) {
  const view = await openPage(browser, server, 'overlay.html', {
    viewport: { width: WIDTH, height: HEIGHT },
    deviceScaleFactor: frameMeta ? frameMeta.width / WIDTH : 1,
    answers: overlayAnswers(frameMeta),
    clock,
  });
  opened.push(view);
  await untilCalls(view.page, 'frame_meta', 1);
  if (frameMeta) {
    await untilCalls(view.page, 'overlay_ready', 1);
    await clearCalls(view.page);
  }
  return view;
}

async function drag(page, [x0, y0], [x1, y1]) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2);
  await page.mouse.move(x1, y1);
  await page.mouse.up();
}

async function endings(page) {
  return (await calls(page)).filter((call) => ENDING.includes(call.command));
}

const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
const readout = (page) => page.evaluate(() => document.getElementById('readout').textContent);
const box = (page, id) =>
  page.evaluate((i) => {
    const r = document.getElementById(i).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, id);

// Runs `body(args)` in a blank page where `readPng(base64)` gives a PNG's
// ImageData; its answer.
async function inPngReader(body, args) {
  const probe = await browser.newPage();
  try {
    await probe.evaluate(() => {
      window.readPng = async (base64) => {
        const image = new Image();
        image.src = `data:image/png;base64,${base64}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return context.getImageData(0, 0, image.width, image.height);
      };
    });
    return await probe.evaluate(body, args);
  } finally {
    await probe.close();
  }
}

// The brightest channel of the window's top half as it is on screen (the
// hint below is light by design), read back through a blank page.
async function brightestTop(page) {
  const png = await page.screenshot({ clip: { x: 0, y: 0, width: WIDTH, height: HEIGHT / 2 }, scale: 'css' });
  return inPngReader(async (base64) => {
    const { data } = await window.readPng(base64);
    let brightest = 0;
    for (let i = 0; i < data.length; i += 4) brightest = Math.max(brightest, data[i], data[i + 1], data[i + 2]);
    return brightest;
  }, png.toString('base64'));
}

// Waits until the page has drawn what it was given: the selection is
// drawn piece by piece, one piece a frame.
async function settled(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        let frames = 0;
        const next = () => (++frames >= 6 ? resolve() : requestAnimationFrame(next));
        requestAnimationFrame(next);
      }),
  );
}

// The window as it is on screen, in device pixels, as PNG bytes.
const snapshot = (page) => page.screenshot({ scale: 'device' });

// Compares the look of a selection `rect` (page pixels) on `shot` with the
// picture as it is (`plain`) inside it and dimmed (`dimmed`) outside it,
// away from its edge lines and from the boxes in `skip`; gives the pixels
// that differ (at most five, and how many) and the colour of the white
// edge at the middle of each side.
async function lookOf(plain, dimmed, shot, rect, ratio, skip) {
  return inPngReader(
    async ([pictures, r, k, boxes]) => {
      const [a, b, c] = await Promise.all(pictures.map(window.readPng));
      const [x0, y0, x1, y1] = [r.x * k, r.y * k, (r.x + r.width) * k, (r.y + r.height) * k];
      const band = 4 * k;
      const near = (v, e) => Math.abs(v - e) <= band;
      const wrong = [];
      let count = 0;
      for (let y = 0; y < c.height; ++y) {
        for (let x = 0; x < c.width; ++x) {
          // (with room for their shadows)
          const room = 24 * k;
          if (boxes.some((q) => x >= q.left * k - room && x < q.right * k + room && y >= q.top * k - room && y < q.bottom * k + room)) {
            continue;
          }
          const inY = y >= y0 - band && y < y1 + band;
          const inX = x >= x0 - band && x < x1 + band;
          if ((inY && (near(x, x0) || near(x, x1))) || (inX && (near(y, y0) || near(y, y1)))) continue;
          const inside = x >= x0 && x < x1 && y >= y0 && y < y1;
          const want = inside ? a : b;
          const at = 4 * (y * c.width + x);
          if ([0, 1, 2].some((i) => Math.abs(c.data[at + i] - want.data[at + i]) > 2)) {
            if (++count <= 5) wrong.push({ x, y, inside, seen: [...c.data.slice(at, at + 3)], want: [...want.data.slice(at, at + 3)] });
          }
        }
      }
      const edge = (x, y) => [...c.data.slice(4 * (Math.round(y) * c.width + Math.round(x)), 4 * (Math.round(y) * c.width + Math.round(x)) + 3)];
      const edges = [edge((x0 + x1) / 2, y0), edge((x0 + x1) / 2, y1 - 1), edge(x0, (y0 + y1) / 2), edge(x1 - 1, (y0 + y1) / 2)];
      return { wrong, count, edges };
    },
    [[plain, dimmed, shot].map((png) => png.toString('base64')), rect, ratio, skip],
  );
}

// Waits until the server has had `count` requests for the frame.
async function untilFrameRequests(count) {
  for (let tries = 0; server.frameRequests.length < count; ++tries) {
    if (tries > 500) throw new Error(`waited for frame request ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

describe('frames', () => {
  test('a FrameMeta answered at load is applied and its picture loaded from frameUrl with a time query', async () => {
    const { page } = await openOverlay({ frameMeta: meta({ dim: 0.3 }), clock: T0 });
    const src = await page.evaluate(() => document.getElementById('frame').src);
    assert.equal(src, `${server.frameUrl}?t=${T0}`);
    assert.ok(server.frameRequests.includes(`?t=${T0}`));
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--dim')), '0.3');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('veil')).opacity), '0.3');
    assert.equal(await page.evaluate(() => document.body.classList.contains('record')), false);
    assert.equal(await shown(page, 'veil'), true);
    assert.equal(await shown(page, 'sel'), false);
    assert.equal(await shown(page, 'readout'), false);
    // The picture fills the window, whatever its own size.
    assert.deepEqual(await box(page, 'frame'), { left: 0, top: 0, right: WIDTH, bottom: HEIGHT, width: WIDTH, height: HEIGHT });
  });

  test('with no frame at load the page waits for "vexlo://frame", then loads a new address for each frame', async () => {
    const { page, clock } = await openOverlay({ frameMeta: null, clock: T0 });
    assert.deepEqual(await calls(page), [{ command: 'frame_meta', args: {} }]);
    await clock.runFor(1000);
    await fire(page, 'vexlo://frame', meta({ record: true }));
    await untilCalls(page, 'overlay_ready', 1);
    assert.equal(await page.evaluate(() => document.getElementById('frame').src), `${server.frameUrl}?t=${T0 + 1000}`);
    assert.equal(await page.evaluate(() => document.body.classList.contains('record')), true);
    await clock.runFor(5);
    await fire(page, 'vexlo://frame', meta());
    await untilCalls(page, 'overlay_ready', 2);
    assert.equal(await page.evaluate(() => document.getElementById('frame').src), `${server.frameUrl}?t=${T0 + 1005}`);
    assert.equal(await page.evaluate(() => document.body.classList.contains('record')), false);
  });

  test('a picture that fails to load still reports overlay_ready', async () => {
    const { page } = await openOverlay({ frameMeta: null });
    server.setFrame(null);
    try {
      await fire(page, 'vexlo://frame', meta());
      await untilCalls(page, 'overlay_ready', 1);
    } finally {
      server.setFrame(smallFrame);
    }
  });

  for (const [name, next] of [
    ['its own picture', () => smallFrame],
    ['no picture, as its load fails,', () => null],
  ]) {
    test(`a new frame shows nothing of the picture before it while it loads, then ${name}`, async () => {
      const { page } = await openOverlay();
      // The dimmed light windows of the first frame.
      assert.ok((await brightestTop(page)) > 100);
      server.holdFrames();
      try {
        const asked = server.frameRequests.length;
        await fire(page, 'vexlo://frame', meta());
        await untilFrameRequests(asked + 1);
        // The veil over the black page, nothing else.
        assert.equal(await brightestTop(page), 0);
      } finally {
        server.setFrame(next());
        server.releaseFrames();
      }
      try {
        await untilCalls(page, 'overlay_ready', 1);
        await until(page, () => new Promise((resolve) => requestAnimationFrame(() => resolve(true))));
        if (next()) assert.ok((await brightestTop(page)) > 100);
        else assert.equal(await brightestTop(page), 0);
      } finally {
        server.setFrame(smallFrame);
      }
    });
  }

  // A frame of 3840 × 2160 over two monitors side by side, shown at scale
  // 2: the hint is centred on the one under the pointer, never on the seam.
  for (const [name, monitor, centre, bottom] of [
    ['the right monitor', { x: 1920, y: 0, width: 1920, height: 2160 }, 1440, HEIGHT - 40],
    ['the left monitor', { x: 0, y: 0, width: 1920, height: 2160 }, 480, HEIGHT - 40],
    ['a smaller monitor below', { x: 0, y: 1080, width: 1280, height: 1080 }, 320, HEIGHT - 40],
    ['a smaller monitor above', { x: 2560, y: 0, width: 1280, height: 720 }, 1600, 360 - 40],
    ['no monitor named', undefined, WIDTH / 2, HEIGHT - 40],
    ['a malformed one', { x: 'a', y: 0, width: 10, height: 10 }, WIDTH / 2, HEIGHT - 40],
  ]) {
    test(`the hint is centred on ${name}`, async () => {
      const { page } = await openOverlay();
      // One frame with a monitor first, so that each case also undoes it.
      await fire(page, 'vexlo://frame', { ...meta(), monitor: { x: 100, y: 100, width: 400, height: 400 } });
      await fire(page, 'vexlo://frame', { ...meta(), monitor });
      const hint = await box(page, 'hint');
      assert.ok(Math.abs((hint.left + hint.right) / 2 - centre) <= 0.5, `${hint.left}..${hint.right}`);
      assert.ok(Math.abs(hint.bottom - bottom) <= 0.5, `${hint.bottom}`);
    });
  }

  // The window has its first size (800 × 600) when the first frame comes,
  // and is laid over the desktop only afterwards: the hint is placed from
  // the window's size at every moment, not from the size it had then.
  test('the hint follows the window from its first size to the frame\'s and on every later resize', async () => {
    const view = await openPage(browser, server, 'overlay.html', {
      viewport: { width: 800, height: 600 },
      answers: overlayAnswers(null),
    });
    opened.push(view);
    const { page } = view;
    await untilCalls(page, 'frame_meta', 1);
    await fire(page, 'vexlo://frame', { ...meta(), monitor: { x: 1920, y: 0, width: 1920, height: 2160 } });
    for (const [width, height] of [[800, 600], [WIDTH, HEIGHT], [1280, 720], [WIDTH, HEIGHT]]) {
      await page.setViewportSize({ width, height });
      // The right half's centre, 40 px above the bottom.
      await until(
        page,
        ([w, h]) => {
          const r = document.getElementById('hint').getBoundingClientRect();
          return Math.abs((r.left + r.right) / 2 - (w * 3) / 4) <= 0.5 && Math.abs(r.bottom - (h - 40)) <= 0.5;
        },
        [width, height],
        `the hint at the right half's centre of ${width} × ${height}`,
      );
    }
  });

  test('each mode shows its own hint', async () => {
    const { page } = await openOverlay();
    const hints = () =>
      page.evaluate(() =>
        ['hint-capture', 'hint-record'].map((c) => getComputedStyle(document.querySelector(`.${c}`)).display !== 'none'),
      );
    assert.deepEqual(await hints(), [true, false]);
    await fire(page, 'vexlo://frame', meta({ record: true }));
    assert.deepEqual(await hints(), [false, true]);
  });
});

describe('selection', () => {
  test('at scale 2 a drag from (100, 50) to (300, 150) reads 400 × 200 and finishes 200, 100, 400, 200', async () => {
    const { page } = await openOverlay();
    await page.mouse.move(100, 50);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), true);
    await page.mouse.move(200, 100);
    await page.mouse.move(300, 150);
    await settled(page);
    assert.equal(await readout(page), '400 × 200');
    assert.equal(await shown(page, 'sel'), true);
    assert.deepEqual(await box(page, 'sel'), { left: 100, top: 50, right: 300, bottom: 150, width: 200, height: 100 });
    assert.deepEqual(await endings(page), []);
    await page.mouse.up();
    assert.deepEqual(await endings(page), [
      { command: 'overlay_finish', args: { x: 200, y: 100, width: 400, height: 200 } },
    ]);
    // The class stays until the next frame.
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), true);
  });

  for (const [name, from, to] of [
    ['right to left', [300, 50], [100, 150]],
    ['bottom to top', [100, 150], [300, 50]],
    ['both ways back', [300, 150], [100, 50]],
  ]) {
    test(`a drag ${name} gives the same rectangle`, async () => {
      const { page } = await openOverlay();
      await drag(page, from, to);
      assert.equal(await readout(page), '400 × 200');
      assert.deepEqual(await endings(page), [
        { command: 'overlay_finish', args: { x: 200, y: 100, width: 400, height: 200 } },
      ]);
    });
  }

  test('in record mode a drag records that region', async () => {
    const { page } = await openOverlay({ frameMeta: meta({ record: true }) });
    await drag(page, [100, 50], [300, 150]);
    assert.deepEqual(await endings(page), [
      { command: 'overlay_record_region', args: { x: 200, y: 100, width: 400, height: 200 } },
    ]);
  });

  test('a click cancels in capture mode', async () => {
    const { page } = await openOverlay();
    await page.mouse.click(640, 360);
    assert.deepEqual(await endings(page), [{ command: 'overlay_cancel', args: {} }]);
  });

  test('a click picks the window under it in record mode', async () => {
    const { page } = await openOverlay({ frameMeta: meta({ record: true }) });
    await page.mouse.click(640, 360);
    assert.deepEqual(await endings(page), [
      { command: 'overlay_record_point', args: { x: 1280, y: 720, what: 'window' } },
    ]);
  });

  // Drags from (100, 100) whose width in page pixels is `width` (the height
  // is ample): under 2 frame pixels is a click.
  const sizes = [
    [1, 1.9, false, 'overlay_cancel', null],
    [1, 1.9, true, 'overlay_record_point', { x: 101.9, y: 150, what: 'window' }],
    [1, 2, false, 'overlay_finish', { x: 100, y: 100, width: 2, height: 50 }],
    [1, 2, true, 'overlay_record_region', { x: 100, y: 100, width: 2, height: 50 }],
    [2, 1, false, 'overlay_finish', { x: 200, y: 200, width: 2, height: 100 }],
    [2, 1, true, 'overlay_record_region', { x: 200, y: 200, width: 2, height: 100 }],
    [2, 0.5, false, 'overlay_cancel', null],
  ];
  for (const [scale, width, record, command, args] of sizes) {
    test(`at scale ${scale} a drag ${width} px wide in ${record ? 'record' : 'capture'} mode sends ${command}`, async () => {
      const { page } = await openOverlay({ frameMeta: meta({ scale, record }) });
      await drag(page, [100, 100], [100 + width, 150]);
      const sent = await endings(page);
      // Fractional pointer positions arrive in single precision.
      for (const call of sent) {
        for (const [key, number] of Object.entries(call.args)) {
          if (typeof number === 'number') call.args[key] = Math.round(number * 1000) / 1000;
        }
      }
      assert.deepEqual(sent, [{ command, args: args ?? {} }]);
    });
  }

  // Where the readout goes: above the selection, below it near the top
  // edge, inside it when the selection fills the window, and never past the
  // right edge.
  test('the readout keeps 8 px from the selection and the window edges', async () => {
    const { page } = await openOverlay();
    const height = async () => (await box(page, 'readout')).height;
    const width = async () => (await box(page, 'readout')).width;
    const cases = [
      ['in the open', [400, 300], [700, 500], async () => ({ left: 400, top: 300 - (await height()) - 8 })],
      ['near the top edge', [400, 10], [700, 200], async () => ({ left: 400, top: 208 })],
      ['filling the window', [0, 0], [WIDTH - 1, HEIGHT - 1], async () => ({ left: 8, top: 8 })],
      ['at the left edge', [2, 300], [200, 500], async () => ({ left: 8, top: 300 - (await height()) - 8 })],
      [
        'at the right edge',
        [1850, 300],
        [WIDTH - 1, 500],
        async () => ({ left: WIDTH - (await width()) - 8, top: 300 - (await height()) - 8 }),
      ],
      ['tall, near the top', [400, 5], [700, HEIGHT - 20], async () => ({ left: 400, top: 13 })],
    ];
    for (const [name, from, to, expected] of cases) {
      await fire(page, 'vexlo://frame', meta());
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(...to);
      await settled(page);
      const { left, top } = await box(page, 'readout');
      assert.deepEqual({ left, top }, await expected(), name);
      await page.mouse.up();
    }
    const { right } = await box(page, 'readout');
    assert.ok(right <= WIDTH - 8);
  });

  // The selection is drawn piece by piece, only where it changed: after
  // any path of the pointer the window shows exactly the final selection,
  // the picture as it is inside it and dimmed outside it.
  for (const ratio of [1, 2]) {
    test(`at scale ${ratio} a selection moved out, in and across its start shows exactly where it ends`, async () => {
      server.setFrame(desktopPicture(WIDTH * ratio, HEIGHT * ratio));
      try {
        const { page } = await openOverlay({ frameMeta: meta({ scale: ratio, dim: 0 }) });
        const plain = await snapshot(page);
        await fire(page, 'vexlo://frame', meta({ scale: ratio }));
        await untilCalls(page, 'overlay_ready', 1);
        await settled(page);
        const dimmed = await snapshot(page);
        await page.mouse.move(700, 400);
        await page.mouse.down();
        const path = [
          [900, 500], [1400, 900], [1420, 930], [1100, 600], [1101, 601], [650, 300], [300, 120],
          [702, 402], [1700, 1000], [1300, 800],
        ];
        for (const [x, y] of path) await page.mouse.move(x, y);
        await settled(page);
        await until(page, () => getComputedStyle(document.getElementById('hint')).opacity === '0', undefined, 'the hint to fade');
        const shot = await snapshot(page);
        const skip = [await box(page, 'readout'), await box(page, 'hint')];
        const look = await lookOf(plain, dimmed, shot, { x: 700, y: 400, width: 600, height: 400 }, ratio, skip);
        assert.deepEqual({ count: look.count, wrong: look.wrong }, { count: 0, wrong: [] });
        for (const colour of look.edges) assert.ok(colour.every((channel) => channel >= 240), `edge ${colour}`);
        await page.mouse.up();
        assert.deepEqual(await endings(page), [
          { command: 'overlay_finish', args: { x: 700 * ratio, y: 400 * ratio, width: 600 * ratio, height: 400 * ratio } },
        ]);
      } finally {
        server.setFrame(smallFrame);
      }
    });
  }

  test('the guides follow the pointer and fade while dragging', async () => {
    const { page } = await openOverlay();
    await page.mouse.move(321, 123);
    assert.equal((await box(page, 'cross-v')).left, 321);
    assert.equal((await box(page, 'cross-h')).top, 123);
    await page.mouse.down();
    for (const id of ['cross-v', 'cross-h', 'hint']) {
      await until(page, (i) => getComputedStyle(document.getElementById(i)).opacity === '0', id, `${id} to fade`);
    }
  });
});

describe('keys and endings', () => {
  for (const [record, command, args] of [
    [false, 'overlay_take_all', {}],
    [true, 'overlay_record_point', { x: 0, y: 0, what: 'screen' }],
  ]) {
    test(`Space in ${record ? 'record' : 'capture'} mode sends ${command}, also during a drag`, async () => {
      for (const during of [false, true]) {
        const { page } = await openOverlay({ frameMeta: meta({ record }) });
        if (during) {
          await page.mouse.move(100, 100);
          await page.mouse.down();
          await page.mouse.move(400, 300);
        }
        const prevented = await page.evaluate(() => {
          const event = new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
          window.dispatchEvent(event);
          return event.defaultPrevented;
        });
        assert.equal(prevented, true);
        if (during) await page.mouse.up();
        assert.deepEqual(await endings(page), [{ command, args }]);
      }
    });
  }

  for (const [name, act] of [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['the right button', (page) => page.mouse.click(500, 500, { button: 'right' })],
    ['the loss of focus', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
  ]) {
    for (const record of [false, true]) {
      test(`${name} cancels in ${record ? 'record' : 'capture'} mode`, async () => {
        const { page } = await openOverlay({ frameMeta: meta({ record }) });
        await act(page);
        assert.deepEqual(await endings(page), [{ command: 'overlay_cancel', args: {} }]);
      });
    }
  }

  for (const [name, act] of [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['the right button', (page) => page.mouse.down({ button: 'right' })],
  ]) {
    test(`${name} during a drag cancels, and the release sends nothing more`, async () => {
      const { page } = await openOverlay();
      await page.mouse.move(100, 100);
      await page.mouse.down();
      await page.mouse.move(400, 300);
      await act(page);
      await page.mouse.up();
      assert.deepEqual(await endings(page), [{ command: 'overlay_cancel', args: {} }]);
    });
  }

  for (const record of [false, true]) {
    test(`Tab and Shift+Tab in ${record ? 'record' : 'capture'} mode keep the focus on the page and send nothing`, async () => {
      const { page } = await openOverlay({ frameMeta: meta({ record }) });
      await page.evaluate(() => {
        window.blurs = 0;
        window.addEventListener('blur', () => { window.blurs += 1; });
      });
      for (const key of ['Tab', 'Shift+Tab', 'Tab']) {
        const prevented = await page.evaluate((shiftKey) => {
          const event = new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', shiftKey, bubbles: true, cancelable: true });
          window.dispatchEvent(event);
          return event.defaultPrevented;
        }, key.startsWith('Shift'));
        assert.equal(prevented, true, key);
        await page.keyboard.press(key);
      }
      assert.equal(await page.evaluate(() => window.blurs), 0);
      assert.deepEqual(await endings(page), []);
      await page.keyboard.press('Space');
      assert.equal((await endings(page)).length, 1);
    });
  }

  test('losing focus during a drag does not cancel', async () => {
    const { page } = await openOverlay();
    await page.mouse.move(100, 50);
    await page.mouse.down();
    await page.mouse.move(300, 150);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await endings(page), []);
    await page.mouse.up();
    assert.deepEqual(await endings(page), [
      { command: 'overlay_finish', args: { x: 200, y: 100, width: 400, height: 200 } },
    ]);
  });

  test('Enter finishes the selection being dragged, and does nothing without one', async () => {
    const { page } = await openOverlay();
    await page.keyboard.press('Enter');
    assert.deepEqual(await endings(page), []);
    await page.mouse.move(100, 50);
    await page.mouse.down();
    await page.mouse.move(300, 150);
    await page.keyboard.press('Enter');
    assert.deepEqual(await endings(page), [
      { command: 'overlay_finish', args: { x: 200, y: 100, width: 400, height: 200 } },
    ]);
    await page.mouse.up();
    assert.equal((await endings(page)).length, 1);
  });

  test('after the ending command, Enter, Space, Escape, clicks, drags and focus loss send nothing', async () => {
    const { page } = await openOverlay();
    await drag(page, [100, 50], [300, 150]);
    assert.equal((await endings(page)).length, 1);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await page.keyboard.press('Escape');
    await page.mouse.click(500, 500, { button: 'right' });
    await page.mouse.click(500, 500);
    await drag(page, [600, 600], [900, 900]);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await endings(page), [
      { command: 'overlay_finish', args: { x: 200, y: 100, width: 400, height: 200 } },
    ]);
  });

  test('a new frame after the ending command takes gestures again, in its own mode', async () => {
    const { page } = await openOverlay();
    await page.keyboard.press('Escape');
    await fire(page, 'vexlo://frame', meta({ record: true }));
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);
    assert.equal(await shown(page, 'sel'), false);
    assert.equal(await shown(page, 'readout'), false);
    assert.equal(await shown(page, 'veil'), true);
    await drag(page, [100, 50], [300, 150]);
    assert.deepEqual(await endings(page), [
      { command: 'overlay_cancel', args: {} },
      { command: 'overlay_record_region', args: { x: 200, y: 100, width: 400, height: 200 } },
    ]);
  });

  test('the context menu is suppressed', async () => {
    const { page } = await openOverlay();
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
  });

  // Gestures made on the shell's still picture, in frame pixels, at scale 2.
  for (const [name, record, gesture, ending] of [
    [
      'a drag in capture mode finishes it',
      false,
      { from: { x: 600, y: 300 }, to: { x: 200, y: 100 }, cancel: false },
      { command: 'overlay_finish', args: { x: 200, y: 100, width: 400, height: 200 } },
    ],
    [
      'a drag in record mode records that region',
      true,
      { from: { x: 200, y: 100 }, to: { x: 600, y: 300 }, cancel: false },
      { command: 'overlay_record_region', args: { x: 200, y: 100, width: 400, height: 200 } },
    ],
    [
      'a click in record mode picks the window there',
      true,
      { from: { x: 301, y: 151 }, to: { x: 301, y: 151 }, cancel: false },
      { command: 'overlay_record_point', args: { x: 301, y: 151, what: 'window' } },
    ],
    [
      'a click in capture mode cancels',
      false,
      { from: { x: 301, y: 151 }, to: { x: 302, y: 151 }, cancel: false },
      { command: 'overlay_cancel', args: {} },
    ],
    [
      'the right button cancels',
      true,
      { from: { x: 10, y: 10 }, to: { x: 500, y: 500 }, cancel: true },
      { command: 'overlay_cancel', args: {} },
    ],
    [
      'Space in capture mode takes everything',
      false,
      { from: { x: 10, y: 10 }, to: { x: 500, y: 500 }, cancel: false, all: true },
      { command: 'overlay_take_all', args: {} },
    ],
    [
      'Space in record mode takes the screen',
      true,
      { from: { x: 0, y: 0 }, to: { x: 0, y: 0 }, cancel: false, all: true },
      { command: 'overlay_record_point', args: { x: 0, y: 0, what: 'screen' } },
    ],
  ]) {
    test(`a gesture handed over from the still picture: ${name}`, async () => {
      const { page } = await openOverlay({ frameMeta: meta({ record }) });
      await fire(page, 'vexlo://still-gesture', gesture);
      // Once: the frame has ended.
      await fire(page, 'vexlo://still-gesture', gesture);
      await page.keyboard.press('Escape');
      assert.deepEqual(await endings(page), [ending]);
    });
  }

  test('a gesture from the still picture is not taken before a frame, nor when malformed', async () => {
    const { page } = await openOverlay({ frameMeta: null });
    await fire(page, 'vexlo://still-gesture', { from: { x: 0, y: 0 }, to: { x: 400, y: 400 }, cancel: false });
    await fire(page, 'vexlo://frame', meta());
    await untilCalls(page, 'overlay_ready', 1);
    await fire(page, 'vexlo://still-gesture', { from: { x: 'a' }, to: null, cancel: false });
    await fire(page, 'vexlo://still-gesture', 'drag');
    assert.deepEqual(await endings(page), []);
    await drag(page, [100, 50], [300, 150]);
    assert.deepEqual(await endings(page), [
      { command: 'overlay_finish', args: { x: 200, y: 100, width: 400, height: 200 } },
    ]);
  });

  // Coordinates each finite whose rectangle in frame pixels is not (too wide
  // for a number): nothing is sent, and the frame still takes the user's own
  // gestures.
  for (const [name, gesture] of [
    ['far apart across', { from: { x: -1.7e308, y: 10 }, to: { x: 1.7e308, y: 200 }, cancel: false }],
    ['far apart down', { from: { x: 0, y: 1.7e308 }, to: { x: 10, y: -1.7e308 }, cancel: false }],
  ]) {
    test(`a gesture from the still picture with coordinates ${name} is ignored`, async () => {
      const { page } = await openOverlay();
      await fire(page, 'vexlo://still-gesture', gesture);
      assert.deepEqual(await endings(page), []);
      await page.keyboard.press('Escape');
      assert.deepEqual(await endings(page), [{ command: 'overlay_cancel', args: {} }]);
    });
  }

  test('a failing command changes nothing on the page', async () => {
    const { page } = await openOverlay();
    await page.evaluate(() => {
      window.__mock.answers.overlay_finish = { error: 'no frame' };
    });
    await drag(page, [100, 50], [300, 150]);
    await page.keyboard.press('Escape');
    assert.deepEqual(
      (await endings(page)).map((call) => call.command),
      ['overlay_finish'],
    );
    assert.equal(await readout(page), '400 × 200');
  });
});

describe('look', () => {
  test('renders the capture selection and the record hint', async () => {
    // The frozen desktop of a display at scale 2.
    server.setFrame(desktopPicture(2 * WIDTH, 2 * HEIGHT));
    try {
      const { page } = await openOverlay();
      await page.mouse.move(600, 260);
      await page.mouse.down();
      await page.mouse.move(1300, 700);
      await page.screenshot({ path: path.join(OUT, 'overlay-capture.png'), scale: 'css' });
      await page.mouse.up();
      // Over two monitors, the pointer on the right one.
      await fire(page, 'vexlo://frame', { ...meta({ record: true }), monitor: { x: 1920, y: 0, width: 1920, height: 2160 } });
      await untilCalls(page, 'overlay_ready', 1);
      await page.mouse.move(900, 500);
      await page.screenshot({ path: path.join(OUT, 'overlay-record.png'), scale: 'css' });
    } finally {
      server.setFrame(smallFrame);
    }
  });
});
