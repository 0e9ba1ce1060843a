// Shared pieces of the helper-page browser tests: the server process, the
// development sign-in, the headless Chromium and Firefox, and small waiting helpers.
// Every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';

export function fail(message) {
  throw new Error(message);
}

export async function waitFor(what, predicate, timeoutMs = 20000, stepMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await predicate();
    if (last) return last;
    await new Promise((r) => setTimeout(r, stepMs));
  }
  fail(`timed out waiting for ${what}`);
}

// Starts vantorel-server on a free loopback port in development mode and waits for the
// address line. Options: `dir` (its folder, kept by the caller's prefix; default a new
// temporary one, removed by stop()), `db` (default `dir`/db.sqlite3), `origin` (the public
// origin it accepts, for a server behind a proxy), `development` (default true; false asks
// for passwords), `extraArgs` (more options for `serve`).
export async function startServer(serverBinary, webRoot, { dir, db, origin, development = true, extraArgs = [] } = {}) {
  dir ??= mkdtempSync(join(tmpdir(), 'vantorel-page-'));
  db ??= join(dir, 'db.sqlite3');
  const args = ['serve', '--listen', '127.0.0.1', '--port', '0', '--db', db, '--web-root', webRoot];
  if (development) args.push('--development');
  if (origin) args.push('--origin', origin);
  args.push(...extraArgs);
  const child = spawn(serverBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  let out = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${log}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/server address: (http:\/\/127\.0\.0\.1:\d+)\//);
      // The banner ends with the page files' line (the metrics' port comes before it).
      if (m && /page files: .*\n/.test(out)) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`server exited with ${code}:\n${log}`)); });
  });
  const metrics = out.match(/metrics: +port (\d+)/);
  return {
    url,
    port: Number(new URL(url).port),
    metricsPort: metrics ? Number(metrics[1]) : 0,
    db,
    log: () => log,
    // Ends the process at once, as a crash would (its rooms are not ended); the folder stays.
    async crash() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await new Promise((r) => child.on('exit', r));
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.on('exit', r));
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Debian's Prometheus on a free loopback port, scraping `target` (host:port) every second,
// with a temporary configuration and storage; query(expr) gives the first series' value.
export async function startPrometheus(target) {
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-prometheus-'));
  writeFileSync(join(dir, 'prometheus.yml'), `global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n` +
    `scrape_configs:\n  - job_name: vantorel\n    static_configs:\n      - targets: ['${target}']\n`);
  const port = await new Promise((resolvePort) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port: free } = probe.address();
      probe.close(() => resolvePort(free));
    });
  });
  const child = spawn('/usr/bin/prometheus', [`--config.file=${join(dir, 'prometheus.yml')}`,
    `--storage.tsdb.path=${join(dir, 'tsdb')}`, `--web.listen-address=127.0.0.1:${port}`, '--log.level=warn'],
  { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  return {
    log: () => log,
    async query(expression) {
      try {
        const reply = await fetch(`http://127.0.0.1:${port}/api/v1/query?query=${encodeURIComponent(expression)}`);
        const body = await reply.json();
        const first = body?.data?.result?.[0];
        return first ? Number(first.value[1]) : undefined;
      } catch {
        return undefined;  // not listening yet
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.on('exit', r));
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(nodeModules) {
  const require = createRequire(join(resolve(nodeModules), 'playwright-core', 'package.json'));
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Debian's firefox-esr, headless, driven by puppeteer-core over WebDriver BiDi. `env` is
// added to the browser's environment (its sound server).
export async function launchFirefox(nodeModules, env = {}) {
  const require = createRequire(join(resolve(nodeModules), 'puppeteer-core', 'package.json'));
  const puppeteer = require('puppeteer-core');
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    env: { ...process.env, ...env },
    // Firefox takes about 8 s to start here; a busy machine gets ample room.
    timeout: 90000,
  });
}

export function pngFile(color, width, height) {
  return execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${color}:s=${width}x${height}`, '-frames:v', '1',
    '-f', 'image2', '-c:v', 'png', '-']);
}

function b64url(buffer) {
  return buffer.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// Signs in through the development server's sign-in page and exchanges the code
// for a device token (PKCE, as the app does).
export async function deviceToken(serverUrl, email = 'host@example.com') {
  const verifier = b64url(randomBytes(32));
  const challenge = b64url(createHash('sha256').update(verifier).digest());
  const form = new URLSearchParams({ challenge, port: '50123', email });
  const reply = await fetch(`${serverUrl}/account`, { method: 'POST', body: form, redirect: 'manual' });
  if (reply.status !== 303) fail(`sign-in answered ${reply.status}`);
  const code = new URL(reply.headers.get('location')).searchParams.get('code');
  const exchange = await fetch(`${serverUrl}/api/account/device/token`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code, verifier }),
  });
  if (exchange.status !== 200) fail(`exchange answered ${exchange.status}`);
  const { token } = await exchange.json();
  if (typeof token !== 'string' || !token) fail('the exchange gave no token');
  return token;
}
