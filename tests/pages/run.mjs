// Runs the page tests (*.test.mjs beside this file) with node's test runner:
// the settings and overlay pages of dist/ in Debian's Chromium, driven by
// playwright-core against a mock native host.
//
//   node tests/pages/run.mjs <dist folder> <output folder>
//
// Installs playwright-core (npm ci) when it is missing; it never downloads a
// browser. The rendered pages land in the output folder as PNG files.
// Exits with the test runner's code.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
if (process.argv.length !== 4) {
  console.error('usage: node run.mjs <dist folder> <output folder>');
  process.exit(64);
}
const [dist, out] = process.argv.slice(2).map((p) => path.resolve(p));
const env = { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1', VEXLO_PAGES_DIST: dist, VEXLO_PAGES_OUT: out };

// npm ci only when the pinned version is not installed yet, so that repeated
// runs cost nothing.
const wanted = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8')).dependencies['playwright-core'];
const installed = path.join(here, 'node_modules', 'playwright-core', 'package.json');
if (!fs.existsSync(installed) || JSON.parse(fs.readFileSync(installed, 'utf8')).version !== wanted) {
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], {
    cwd: here,
    env,
    stdio: 'inherit',
  });
  if (npm.status !== 0) {
    console.error(`npm ci failed (${npm.status ?? npm.signal})`);
    process.exit(1);
  }
}

fs.mkdirSync(out, { recursive: true });
const tests = fs
  .readdirSync(here)
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => path.join(here, name));
const run = spawnSync(process.execPath, ['--test', '--test-reporter=spec', ...tests], { cwd: here, env, stdio: 'inherit' });
process.exit(run.status ?? 1);
