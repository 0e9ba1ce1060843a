// The glass-to-glass meter: the delay from a change on the host's screen to that change on the
// helper's page, through the real pipeline on loopback.
//
// For each screen size and motion it starts a private Xvfb, glass_painter (a FrameCode that
// counts up about every 100 ms, drawn time taken after an X round trip), in "busy" motion also
// capture_content_generator's "hard" content behind it (98 % of the pixels change every frame),
// the reference server, glass_host (the terminal host writing a capture trace) and the helper
// page in headless Chromium. The page's meter object, put there through the automation driver
// before the page's scripts run, reads the code from the canvas after every drawn frame. All
// times are the machine's wall clock (CLOCK_REALTIME; performance.timeOrigin + now() on the
// page).
//
// Prints, per case, the delay's p50/p95/p99 and the share of codes never shown, and the delay
// broken into stages, each matched per code:
//   grab     drawn -> the first captured frame that shows the code (end of its grab)
//   tick     -> the encoder's tick starts converting that frame (or a newer one)
//   encode   -> colour conversion and x264 done, unit handed to the connection
//   network  -> the unit arrives on the page: the connection's queue and sender, the socket,
//              the server's relay and the page's socket (the wire carries no timestamps)
//   decode   -> WebCodecs hands out the decoded frame
//   paint    -> the frame is drawn on the canvas (at the next animation frame)
//
// With `--sources portal` (or x11,portal for both, case by case, in one run) the screen is the test rig's headless Wayland desktop instead
// (glass_desktop: sway with the painter in Xwayland), shared through the screen-cast portal and
// PipeWire; "grab" then also holds the compositor's drawing and the portal's hand-over.
//
// Usage: node bench/glass/glass.mjs [--build build/release] [--seconds 20] [--sources x11,portal]
//                                   [--sizes 1280x720,1920x1080] [--motions rest,busy]
//                                   [--refines app,0 (the still screen's refinement interval in s,
//                                    "app" for the app's own; each case runs with each, in turn)]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { deviceToken, fail, launchBrowser, startServer, waitFor } from '../../tests/server/browser/harness.mjs';
import { exited, lines, startDrawing, startXvfb, stop, storeToken } from './processes.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function options(argv) {
  const o = {
    build: 'build/release', seconds: 20, sources: ['x11'], sizes: ['1280x720', '1920x1080'], motions: ['rest', 'busy'],
    refines: ['app'],
  };
  for (let i = 0; i + 1 < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--build') o.build = value;
    else if (name === '--seconds') o.seconds = Number(value);
    else if (name === '--sizes') o.sizes = value.split(',');
    else if (name === '--motions') o.motions = value.split(',');
    else if (name === '--refines') o.refines = value.split(',');
    else if (name === '--sources' && value.split(',').every((v) => ['x11', 'portal'].includes(v))) {
      o.sources = value.split(',');
    }
    else fail(`unknown option ${name}`);
  }
  return o;
}

// The FrameCode layout (bench/glass/FrameCode.h), read from the canvas on the page.
export const codeLayout = { left: 64, top: 64, block: 32, columns: 16, darkBelow: 64, lightAbove: 192 };

// Runs on the page before its scripts: the object video.js looks for. `oldSkipRule` makes the
// page skip to the next key frame whenever more than 2 units wait (the former page, for the
// shaped-link benchmark's side-by-side run). `screenWidth`: the shared screen's width, so that
// the code is read where it is on a picture the host (or the anchor) sent smaller.
export function installMeter({ layout, oldSkipRule = false, screenWidth = 0 }) {
  const now = () => performance.timeOrigin + performance.now();
  const seen = new Set();
  const meter = {
    oldSkipRule,
    units: [],  // [chunk timestamp, bytes, received, decoded]
    paints: [],  // when each decoded frame was drawn
    byTimestamp: new Map(),
    shown: [],  // [code, chunk timestamp, drawn on the canvas], the first time each code is drawn
    unreadable: 0,
    received(timestamp, bytes) {
      const unit = [timestamp, bytes, now(), null];
      this.units.push(unit);
      this.byTimestamp.set(timestamp, unit);
    },
    decoded(timestamp) {
      const unit = this.byTimestamp.get(timestamp);
      if (unit) unit[3] = now();
    },
    canvas: null,  // the canvas the page draws the video on
    painted(timestamp, context) {
      const at = now();
      this.paints.push(at);
      this.canvas = context.canvas;
      const { left, top, block, columns, darkBelow, lightAbove } = layout;
      // The picture's scale against the screen; each block's middle quarter is read.
      const scale = screenWidth > 0 ? context.canvas.width / screenWidth : 1;
      const x0 = Math.floor(left * scale);
      const y0 = Math.floor(top * scale);
      const image = context.getImageData(x0, y0, Math.ceil(block * columns * scale) + 1, Math.ceil(block * 2 * scale) + 1);
      const half = Math.max(1, Math.floor(4 * scale));
      const rows = [0, 0];
      for (let row = 0; row < 2; row++) {
        for (let column = 0; column < columns; column++) {
          const cx = Math.round((left + column * block + block / 2) * scale) - x0;
          const cy = Math.round((top + row * block + block / 2) * scale) - y0;
          let sum = 0;
          for (let y = cy - half; y < cy + half; y++) {
            let i = (y * image.width + cx - half) * 4;
            for (let x = 0; x < 2 * half; x++, i += 4) {
              sum += (77 * image.data[i] + 150 * image.data[i + 1] + 29 * image.data[i + 2]) >> 8;
            }
          }
          const mean = Math.floor(sum / (4 * half * half));
          if (mean >= darkBelow && mean <= lightAbove) {
            this.unreadable += 1;
            return;
          }
          rows[row] = (rows[row] << 1) | (mean > lightAbove ? 1 : 0);
        }
      }
      if ((~rows[1] & 0xffff) !== rows[0]) {
        this.unreadable += 1;
        return;
      }
      if (seen.has(rows[0])) return;
      seen.add(rows[0]);
      this.shown.push([rows[0], timestamp, at]);
    },
  };
  Object.defineProperty(globalThis, 'vantorelFrameMeter', { value: meter });
}

export function percentile(sorted, q) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

export function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { n: sorted.length, p50: percentile(sorted, 0.5), p95: percentile(sorted, 0.95), p99: percentile(sorted, 0.99) };
}

export function readTrace(path) {
  const grabbed = new Map();
  const encoded = [];
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const f = line.split(' ');
    if (f[0] === 'grabbed') grabbed.set(Number(f[1]), Number(f[2]) / 1e6);
    if (f[0] === 'encoded') {
      const at = Number(f[1]) / 1e6;
      encoded.push({ at, start: at - (Number(f[2]) + Number(f[3])) / 1e6, bytes: Number(f[4]) });
    }
  }
  return { grabbed, encoded };
}

// Pairs the page's units with the host's, in order, by size: a unit the server or the page
// dropped leaves a gap on one side only (on a shaped link the server may drop hundreds in a
// row), so each page unit is looked for among the host's units encoded before it arrived and
// at most `window` ms before.
function matchUnits(pageUnits, hostUnits, window = 20000) {
  const matched = new Map();
  let j = 0;
  for (const [timestamp, bytes, received] of pageUnits) {
    while (j < hostUnits.length && hostUnits[j].at < received - window) j += 1;
    for (let k = j; k < hostUnits.length && hostUnits[k].at <= received; k++) {
      if (hostUnits[k].bytes === bytes) {
        matched.set(timestamp, hostUnits[k]);
        j = k + 1;
        break;
      }
    }
  }
  return matched;
}

const stages = ['grab', 'tick', 'encode', 'network', 'decode', 'paint'];

export function analyse({ drawn, meter, trace, from, until }) {
  const measured = [...drawn].filter(([, at]) => at >= from && at <= until);
  const painted = new Map(meter.shown.map(([code, timestamp, at]) => [code, { timestamp, at }]));
  const units = new Map(meter.units.map((u) => [u[0], u]));
  const hostUnits = matchUnits(meter.units, trace.encoded);
  const delays = [];
  const parts = Object.fromEntries(stages.map((s) => [s, []]));
  let broken = 0;
  for (const [code, drawnAt] of measured) {
    const shown = painted.get(code);
    if (!shown) continue;
    delays.push(shown.at - drawnAt);
    const grabbedAt = trace.grabbed.get(code);
    const unit = units.get(shown.timestamp);
    const host = hostUnits.get(shown.timestamp);
    if (grabbedAt === undefined || !unit || !host || unit[3] === null) continue;
    broken += 1;
    parts.grab.push(grabbedAt - drawnAt);
    parts.tick.push(host.start - grabbedAt);
    parts.encode.push(host.at - host.start);
    parts.network.push(unit[2] - host.at);
    parts.decode.push(unit[3] - unit[2]);
    parts.paint.push(shown.at - unit[3]);
  }
  return {
    codes: measured.length,
    shown: delays.length,
    delays,
    delay: summary(delays),
    broken,
    parts: Object.fromEntries(stages.map((s) => [s, summary(parts[s])])),
    matchedUnits: hostUnits.size,
    pageUnits: meter.units.length,
    hostUnits: trace.encoded.length,
    unreadable: meter.unreadable,
  };
}

// The painter's "drawn <code> <ns>" lines.
export function readDrawn(line, drawn) {
  const f = line.split(' ');
  if (f[0] === 'drawn') drawn.set(Number(f[1]), Number(f[2]) / 1e6);
}

// The X11 screen: a private Xvfb, the content behind the code on its root, the painter.
// `motion`: "rest" (the code alone), "busy" (hard content behind it), or a content generator's
// content ("text", "hard").
export async function startX11Screen({ bin, size, motion, randr = true }) {
  const started = [];
  const xvfb = await startXvfb(size, { randr });
  started.push(xvfb.child);
  const content = motion === 'busy' ? 'hard' : motion;
  if (content !== 'rest' && content !== 'still') {
    started.push(await startDrawing(join(bin, 'bench/capture/capture_content_generator'), [xvfb.display, content]));
  }
  const drawn = new Map();
  started.push(await startDrawing(join(bin, 'bench/glass/glass_painter'), [xvfb.display], (line) => readDrawn(line, drawn)));
  return { started, env: { DISPLAY: xvfb.display }, hostArgs: [], drawn: async () => drawn };
}

// The Wayland screen: glass_desktop runs the whole desktop and hands the painter's lines over
// in a file once its standard input closes.
async function startPortalScreen({ bin, size, motion, dir }) {
  const drawnPath = join(dir, 'drawn.txt');
  const desktop = spawn(join(bin, 'bench/glass/glass_desktop'), [size, motion, drawnPath],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  desktop.stderr.on('data', (d) => { log += d; });
  const env = {};
  let ready = false;
  lines(desktop.stdout, (line) => {
    if (line === 'ready') ready = true;
    else if (line.startsWith('env ')) {
      const entry = line.slice(4);
      const equals = entry.indexOf('=');
      env[entry.slice(0, equals)] = entry.slice(equals + 1);
    }
  });
  await waitFor('the Wayland desktop', () => {
    if (exited(desktop)) fail(`glass_desktop exited:\n${log}`);
    return ready;
  }, 30000);
  return {
    started: [desktop],
    env,
    hostArgs: ['--screen-source', 'portal'],
    drawn: async () => {
      const gone = new Promise((r) => (exited(desktop) ? r() : desktop.once('exit', r)));
      desktop.stdin.end();
      await gone;
      if (desktop.exitCode !== 0) fail(`glass_desktop failed (${desktop.exitCode}):\n${log}`);
      const drawn = new Map();
      for (const line of readFileSync(drawnPath, 'utf8').split('\n')) readDrawn(line, drawn);
      return drawn;
    },
  };
}

async function runCase({ bin, browser, server, source, size, motion, refine, seconds }) {
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-glass-'));
  const started = [];
  try {
    const screen = source === 'portal' ? await startPortalScreen({ bin, size, motion, dir })
      : await startX11Screen({ bin, size, motion });
    started.push(...screen.started);

    const env = { ...process.env, ...screen.env, XDG_DATA_HOME: join(dir, 'data') };
    if (source === 'portal') delete env.DISPLAY;
    await storeToken(bin, server.url, env, await deviceToken(server.url));
    const tracePath = join(dir, 'trace.txt');
    const host = spawn(join(bin, 'bench/glass/glass_host'),
      ['--trace', tracePath, ...(refine === 'app' ? [] : ['--refine', refine]), '--server', server.url, '--json',
        '--no-browser', ...screen.hostArgs],
      { env, stdio: ['pipe', 'pipe', 'pipe'] });
    started.push(host);
    let hostLog = '';
    let invite = null;
    host.stderr.on('data', (d) => { hostLog += d; });
    lines(host.stdout, (line) => {
      try {
        const event = JSON.parse(line);
        if (event.event === 'invite') invite = event.url;
      } catch { hostLog += `${line}\n`; }
    });
    await waitFor('the host\'s invite', () => {
      if (exited(host)) fail(`glass_host exited:\n${hostLog}`);
      return invite;
    }, 30000);

    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(installMeter, { layout: codeLayout });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e}`));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    await page.goto(invite);
    await waitFor('the first frame on the page', () => page.evaluate(() => window.vantorel?.video.drawn > 0), 30000)
      .catch(async (e) => {
        const state = await page.evaluate(() => JSON.stringify({ state: window.vantorel?.state, video: window.vantorel?.video }));
        fail(`${e.message}: page ${state}\n${problems.join('\n')}\nhost:\n${hostLog}`);
      });
    // Two seconds for the decoder and the page to settle, then the measured span; codes drawn
    // in the last second are left out (they may still be on their way).
    await new Promise((r) => setTimeout(r, 2000));
    const from = Date.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const until = Date.now() - 1000;
    const meter = await page.evaluate(() => ({
      units: globalThis.vantorelFrameMeter.units,
      shown: globalThis.vantorelFrameMeter.shown,
      unreadable: globalThis.vantorelFrameMeter.unreadable,
      stats: window.vantorel.video,
    }));
    await context.close();
    // SIGINT ends the session with the server first.
    await stop(host, 'SIGINT', 15000);
    const drawn = await screen.drawn();
    for (const child of started.reverse()) await stop(child);
    started.length = 0;
    return { ...analyse({ drawn, meter, trace: readTrace(tracePath), from, until }), stats: meter.stats };
  } finally {
    for (const child of started.reverse()) await stop(child, 'SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  }
}

export function ms(value) {
  return Number.isFinite(value) ? value.toFixed(1) : '-';
}

async function main() {
  const o = options(process.argv.slice(2));
  const bin = resolve(root, o.build);
  const server = await startServer(join(bin, 'server/vantorel-server'), join(root, 'server/web'));
  const browser = await launchBrowser(join(root, 'server/web/tests/node_modules'));
  console.log(`glass-to-glass meter: ${o.seconds} s per case on loopback, code changes about every 100 ms; `
    + 'source x11: Xvfb, portal: headless sway through the screen-cast portal and PipeWire');
  console.log('| source | size | screen | refine s | codes | never shown | delay p50 / p95 / p99 ms | '
    + `${stages.map((s) => `${s} p50 / p95`).join(' | ')} | units host / page / matched | drawn / decoded |`);
  console.log(`|---|---|---|---|---|---|---|${stages.map(() => '---').join('|')}|---|---|`);
  let status = 0;
  try {
    for (const size of o.sizes) {
      for (const motion of o.motions) {
        for (const source of o.sources) {
          for (const refine of o.refines) {
            const r = await runCase({ bin, browser, server, source, size, motion, refine, seconds: o.seconds });
            if (r.codes === 0 || r.shown === 0) status = 1;
            const lost = r.codes ? (100 * (r.codes - r.shown)) / r.codes : NaN;
            console.log(`| ${source} | ${size} | ${motion} | ${refine} | ${r.codes} | ${lost.toFixed(1)} % | `
              + `${ms(r.delay.p50)} / ${ms(r.delay.p95)} / ${ms(r.delay.p99)} | `
              + `${stages.map((s) => `${ms(r.parts[s].p50)} / ${ms(r.parts[s].p95)}`).join(' | ')} | `
              + `${r.hostUnits} / ${r.pageUnits} / ${r.matchedUnits} | ${r.stats.drawn} / ${r.stats.decoded} |`);
            if (r.broken < r.shown) console.log(`  (${r.shown - r.broken} shown codes could not be broken into stages)`);
          }
        }
      }
    }
  } finally {
    await browser.close();
    await server.stop();
  }
  process.exitCode = status;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
