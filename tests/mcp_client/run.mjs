// `vexlo-cli mcp` driven by a real MCP client (the official TypeScript SDK)
// on the X desktop: tools are listed, windows listed and captured, and
// recordings started side by side, stopped through record_stop, through
// `record --stop` from another process, and by the end of the client's
// input.
//
//   node tests/mcp_client/run.mjs <vexlo-cli> <x11_test_window>
//
// Installs the client's packages (npm ci) when they are missing. Exits 0
// when every check passed; otherwise prints what failed and exits 1.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
if (process.argv.length !== 4) {
  console.error('usage: node run.mjs <vexlo-cli> <x11_test_window>');
  process.exit(64);
}
// Absolute: the server runs in a folder of its own.
const [cliPath, windowToolPath] = process.argv.slice(2).map((p) => path.resolve(p));

// --- The client's packages ------------------------------------------------

// npm ci only when the pinned SDK is not installed yet, so that repeated
// runs cost nothing.
function installClient() {
  const wanted = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8')).dependencies[
    '@modelcontextprotocol/sdk'
  ];
  const installed = path.join(here, 'node_modules', '@modelcontextprotocol', 'sdk', 'package.json');
  if (fs.existsSync(installed) && JSON.parse(fs.readFileSync(installed, 'utf8')).version === wanted) return;
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], {
    cwd: here,
    stdio: 'inherit',
  });
  if (npm.status !== 0) throw new Error(`npm ci failed (${npm.status ?? npm.signal})`);
}

installClient();
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');

// --- Helpers --------------------------------------------------------------

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-mcp-client-'));
const home = path.join(scratch, 'home');
fs.mkdirSync(home);
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
// The server reads the user's settings afresh: give it a home of its own
// (no settings file, so desktop captures stay off and the save folder is
// "Vexlo" there), and a runtime folder of its own for the stop sockets.
const runtime = path.join(scratch, 'run');
fs.mkdirSync(runtime, { mode: 0o700 });
const serverEnv = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local', 'share'),
  XDG_STATE_HOME: path.join(home, '.local', 'state'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_RUNTIME_DIR: runtime,
};
delete serverEnv.XDG_PICTURES_DIR;

const children = [];

// A solid test window; resolves with its process once it is shown.
function testWindow(title, x, y, width, height, color) {
  const child = spawn(
    windowToolPath,
    ['--title', title, '--x', `${x}`, '--y', `${y}`, '--width', `${width}`, '--height', `${height}`, '--color', color],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`window ${title} did not show`)), 20000);
    child.stdout.on('data', (data) => {
      out += data;
      if (/^ready \d+\n/.test(out)) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.on('exit', (code) => reject(new Error(`window ${title} ended with ${code}`)));
  });
}

// Ends a test window (its input ends) and waits for it, killing it after 5 s.
async function closeWindow(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.stdin.end();
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// The one text item's JSON, of a successful tool result.
function resultJson(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  return JSON.parse(result.content[0].text);
}

function toolError(result) {
  assert.equal(result.isError, true, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  return result.content[0].text;
}

// Width, height and RGBA rows of a PNG of 8-bit RGBA (what the server
// writes), fully decoded: chunks, zlib and the five row filters.
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'PNG signature');
  let offset = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const data = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      assert.equal(data[9], 6, 'colour type RGBA');
      assert.equal(data[12], 0, 'not interlaced');
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  assert.equal(raw.length, height * (stride + 1), 'inflated size');
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= 4 ? pixels[y * stride + i - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? pixels[(y - 1) * stride + i - 4] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else assert.equal(filter, 0, 'row filter');
      pixels[y * stride + i] = (row[i] + predictor) & 0xff;
    }
  }
  return { width, height, pixel: (x, y) => [...pixels.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)] };
}

// The preview size rule: the longer side at most 1568.
function previewSize(width, height) {
  const longer = Math.max(width, height);
  if (longer <= 1568) return [width, height];
  const k = 1568 / longer;
  return [Math.max(1, Math.round(width * k)), Math.max(1, Math.round(height * k))];
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function ffprobeFrames(file) {
  const probe = spawnSync(
    'ffprobe',
    ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,nb_read_frames',
     '-of', 'json', file],
    { encoding: 'utf8' },
  );
  if (probe.error) return null;  // no ffprobe here: the file's presence is checked anyway
  assert.equal(probe.status, 0, probe.stderr);
  const stream = JSON.parse(probe.stdout).streams[0];
  assert.equal(stream.codec_name, 'h264');
  return Number(stream.nb_read_frames);
}

function assertFinishedVideo(file) {
  assert.ok(fs.existsSync(file), `${file} exists`);
  assert.ok(!fs.existsSync(`${file}.vexlo-tmp`), `no temporary twin of ${file}`);
  const frames = ffprobeFrames(file);
  if (frames !== null) assert.ok(frames >= 1, `${file} has frames`);
}

// --- The session ----------------------------------------------------------

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    ++passed;
    console.log(`ok - ${name}`);
  } catch (error) {
    ++failed;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replace(/\n/g, '\n  ')}`);
  }
}

const tag = `${process.pid}`;
const titleA = `Vexlo MCP client A ${tag}`;
const titleB = `Vexlo MCP client B \u03A3 ${tag}`;

let client;
let transport;
try {
  await testWindow(titleA, 40, 60, 1800, 300, 'ff0000');
  await testWindow(titleB, 2000, 500, 320, 240, '0000ff');

  transport = new StdioClientTransport({
    command: cliPath,
    args: ['mcp'],
    env: serverEnv,
    cwd: work,
    stderr: 'inherit',
  });
  client = new Client({ name: 'vexlo-e2e', version: '1.0.0' });
  await client.connect(transport);

  await check('initialize tells who the server is', async () => {
    assert.deepEqual(client.getServerVersion(), { name: 'vexlo', title: 'Vexlo', version: '0.3.0' });
    assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
  });

  await check('tools/list offers the four tools', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['list_windows', 'capture', 'record_start', 'record_stop']);
    const capture = tools[1];
    assert.deepEqual(capture.inputSchema.required, ['window']);
    assert.equal(capture.inputSchema.properties.monitor, undefined, 'desktop captures are off by default');
  });

  await check('list_windows finds the test windows, ignoring case', async () => {
    const listing = resultJson(
      await client.callTool({ name: 'list_windows', arguments: { title_contains: `vexlo mcp client b \u03C3 ${tag}` } }),
    );
    assert.equal(listing.monitors.length, 2);
    assert.deepEqual(listing.windows.map((w) => w.title), [titleB]);
    assert.equal(listing.windows[0].process, 'x11_test_window');
    assert.equal(listing.windows[0].monitor, 1);
    const all = resultJson(await client.callTool({ name: 'list_windows', arguments: { process: 'X11_TEST_WINDOW.exe' } }));
    const titles = all.windows.map((w) => w.title);
    assert.ok(titles.includes(titleA) && titles.includes(titleB), JSON.stringify(titles));
  });

  await check('capture writes the file and returns a preview that decodes', async () => {
    const out = path.join(work, 'a.png');
    const result = await client.callTool({ name: 'capture', arguments: { window: titleA, out } });
    assert.equal(result.isError, false, JSON.stringify(result));
    assert.equal(result.content.length, 3);
    const report = JSON.parse(result.content[0].text);
    assert.equal(report.path, out);
    assert.equal(report.target.kind, 'window');
    assert.equal(report.target.title, titleA);
    assert.equal(report.target.process, 'x11_test_window');
    const file = decodePng(fs.readFileSync(out));
    assert.deepEqual([file.width, file.height], [report.width, report.height]);
    assert.ok(report.width >= 1800 && report.height >= 300, `${report.width}x${report.height}`);

    const [pw, ph] = previewSize(report.width, report.height);
    assert.ok(pw === 1568, 'the preview is scaled');
    assert.equal(
      result.content[1].text,
      `Preview scaled to ${pw}x${ph}; the ${report.width}x${report.height} file at ${out} keeps every pixel.`,
    );
    const image = result.content[2];
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/png');
    const preview = decodePng(Buffer.from(image.data, 'base64'));
    assert.deepEqual([preview.width, preview.height], [pw, ph]);
    assert.deepEqual(preview.pixel(pw >> 1, ph >> 1), [255, 0, 0, 255], 'the window is red in the middle');
  });

  let sizeB = [0, 0];
  await check('capture without out names a new file in the save folder', async () => {
    const first = JSON.parse((await client.callTool({ name: 'capture', arguments: { window: titleB } })).content[0].text);
    const second = JSON.parse((await client.callTool({ name: 'capture', arguments: { window: titleB } })).content[0].text);
    assert.ok(first.path.startsWith(path.join(home, 'Vexlo') + path.sep), first.path);
    assert.notEqual(first.path, second.path);
    assert.ok(fs.existsSync(first.path) && fs.existsSync(second.path));
    // The window manager's frame is part of the window.
    assert.ok(first.width >= 320 && first.height >= 240, `${first.width}x${first.height}`);
    sizeB = [first.width, first.height];
  });

  await check('capture refusals are tool errors', async () => {
    assert.equal(
      toolError(await client.callTool({ name: 'capture', arguments: { window: `no such window ${tag}` } })),
      `no window is titled "no such window ${tag}"; \`vexlo windows\` lists them`,
    );
    assert.match(toolError(await client.callTool({ name: 'capture', arguments: { monitor: 0 } })), /^Capturing a whole monitor/);
  });

  const pid = transport.pid;
  await check('two recordings side by side, stopped with record_stop', async () => {
    const outA = path.join(work, 'a.mp4');
    const outB = path.join(work, 'b.mp4');
    const a = resultJson(await client.callTool({ name: 'record_start', arguments: { window: titleA, out: outA } }));
    const b = resultJson(
      await client.callTool({ name: 'record_start', arguments: { window: titleB, out: 'b.mp4', fps: 15 } }),
    );
    assert.deepEqual(a, { event: 'started', id: `${pid}-1`, path: outA });
    assert.deepEqual(b, { event: 'started', id: `${pid}-2`, path: outB });
    await sleep(1000);
    const summaryB = resultJson(await client.callTool({ name: 'record_stop', arguments: { id: b.id } }));
    const summaryA = resultJson(await client.callTool({ name: 'record_stop', arguments: { id: a.id } }));
    assert.equal(summaryA.id, a.id);
    assert.equal(summaryA.path, outA);
    assert.equal(summaryA.target.title, titleA);
    assert.ok(summaryA.frames >= 1 && summaryB.frames >= 1);
    assert.equal(summaryB.seconds, Math.round((summaryB.frames / 15) * 1000) / 1000);
    // The video's canvas: the window's size rounded down to even numbers.
    assert.deepEqual([summaryB.width, summaryB.height], sizeB.map((side) => side & ~1));
    assertFinishedVideo(outA);
    assertFinishedVideo(outB);
    assert.equal(
      toolError(await client.callTool({ name: 'record_stop', arguments: { id: a.id } })),
      `no recording ${a.id} is running here`,
    );
  });

  await check('record_start refusals register nothing', async () => {
    assert.equal(
      toolError(await client.callTool({ name: 'record_start', arguments: { window: titleA, fps: 30.5 } })),
      'fps is 1 to 60',
    );
    assert.equal(
      toolError(await client.callTool({ name: 'record_start', arguments: { window: `gone ${tag}`, out: 'x.mp4' } })),
      `no window is titled "gone ${tag}"; \`vexlo windows\` lists them`,
    );
  });

  await check('record --stop from another process stops an automation recording', async () => {
    const out = path.join(work, 'stopped.mp4');
    const started = resultJson(await client.callTool({ name: 'record_start', arguments: { window: titleB, out } }));
    const stopper = spawnSync(cliPath, ['record', '--stop', started.id, '--json'], { encoding: 'utf8', env: serverEnv });
    assert.equal(stopper.status, 0, stopper.stderr);
    assert.equal(stopper.stdout, `{"id":"${started.id}","stopped":true}\n`);
    assertFinishedVideo(out);
    const summary = resultJson(await client.callTool({ name: 'record_stop', arguments: { id: started.id } }));
    assert.equal(summary.id, started.id);
    assert.equal(summary.path, out);
  });

  await check('the end of the client input finishes running recordings', async () => {
    const outC = path.join(work, 'c.mp4');
    const outD = path.join(work, 'd.mp4');
    await client.callTool({ name: 'record_start', arguments: { window: titleA, out: outC, max_seconds: 30 } });
    await client.callTool({ name: 'record_start', arguments: { window: titleB, out: outD } });
    await sleep(500);
    // The transport's own close() ends the server with signals after 2 s;
    // end its input instead and wait as long as the files take.
    const server = transport._process;
    assert.ok(server, 'the server process');
    const exited = new Promise((resolve) => server.once('exit', (code, signal) => resolve({ code, signal })));
    server.stdin.end();
    const { code, signal } = await exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assertFinishedVideo(outC);
    assertFinishedVideo(outD);
  });

} catch (error) {
  ++failed;
  console.log(`not ok - session\n  ${String(error?.stack ?? error).replace(/\n/g, '\n  ')}`);
} finally {
  await client?.close().catch(() => {});
  for (const child of children) await closeWindow(child);
  fs.rmSync(scratch, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
