// Runs page tests with node's test runner: the pages of dist/ in Debian's
// Chromium, driven by playwright-core against a mock native host.
//
//   node tests/pages/run.mjs --install
//       installs playwright-core (npm ci) when the pinned version is missing;
//   node tests/pages/run.mjs <dist folder> <output folder> [FILE.test.mjs...]
//       runs those test files (all *.test.mjs beside this file when none is
//       named), installing first when needed. Rendered pages land in the
//       output folder as PNG files. Exits with the test runner's code.
//
// No browser is ever downloaded.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const env = { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' };

// npm ci only when the pinned version is not installed yet, so that repeated
// runs cost nothing.
function install() {
  const wanted = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8')).dependencies['playwright-core'];
  const installed = path.join(here, 'node_modules', 'playwright-core', 'package.json');
  if (fs.existsSync(installed) && JSON.parse(fs.readFileSync(installed, 'utf8')).version === wanted) return;
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: here, env, stdio: 'inherit' });
  if (npm.status !== 0) {
    console.error(`npm ci failed (${npm.status ?? npm.signal})`);
    process.exit(1);
  }
}

const args = process.argv.slice(2);
if (args.length === 1 && args[0] === '--install') {
  install();
  process.exit(0);
}
if (args.length < 2) {
  console.error('usage: node run.mjs --install | <dist folder> <output folder> [FILE.test.mjs...]');
  process.exit(64);
}
install();
const [dist, out] = args.slice(0, 2).map((p) => path.resolve(p));
fs.mkdirSync(out, { recursive: true });
const named = args.slice(2).map((p) => path.resolve(p));
const tests = named.length
  ? named
  : fs
      .readdirSync(here)
      .filter((name) => name.endsWith('.test.mjs'))
      .sort()
      .map((name) => path.join(here, name));
const run = spawnSync(process.execPath, ['--test', '--test-reporter=spec', ...tests], {
  cwd: here,
  env: { ...env, VEXLO_PAGES_DIST: dist, VEXLO_PAGES_OUT: out },
  stdio: 'inherit',
});
process.exit(run.status ?? 1);
