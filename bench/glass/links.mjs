// The glass-to-glass meter on shaped links: the same pipeline as glass.mjs (Xvfb with the
// frame code and content, glass_host, the reference server, the helper page in headless
// Chromium), with the server on one side of a shaped link (tests/support/ShapedLink, run as
// the shaped_link program: network namespaces, a VDE hub and wirefilter) and the host and the
// browser on the other: the helper's downlink carries the profile, the host's uplink is
// "fibre". Each case runs twice in a row, with the current host, server and page ("new") and
// with the app as it was before it followed the link ("old"): the host with --old-media (no
// link reports, so the fixed 5 Mbit/s average; no Opus; no still-screen sharpening), the
// server with --bench-old-media (the fixed 256 KiB send buffer towards the helper, 3 frames,
// no age bound) and the page with the meter's oldSkipRule; the two are printed side by side.
// Not switched: the host's own sockets' small unsent limit (its uplink is fibre here) and its
// fixes that are not settings (a unit dropped on the way asks for a key frame at once).
//
// Behaviour "chromium" is the anchor: Chromium's own WebRTC screen share of the same Xvfb
// screen (getDisplayMedia, its default codec and rate control), the sending browser in the
// server's namespace and the receiving one in the client's, so the media crosses the same
// shaped downlink; the receiver reads the code from each frame handed to its video element
// (requestVideoFrameCallback). Its Xvfb runs without RANDR (Chromium's X11 capture ends at
// once with it), and its bytes per second are WebRTC's inbound RTP bytes.
//
// Links: the profiles of ShapedLink (fibre, home, dsl, mobile, poor) and "step": home's
// 8 Mbit/s 25 ms for the first third, 1 Mbit/s for the second, 8 Mbit/s again for the last.
//
// Prints per case: the helper's frames drawn per second, the delay p50/p95/p99, the longest
// time without a new picture drawn, the delay p95 over the first and over the last 20 s of
// the measured span (for "step": over the 8 Mbit/s third before the step down, and from 3 s
// after it to the end of the 1 Mbit/s third), the bytes per second that reached the page, and
// the share of codes never shown, and for "text" the picture's SSIM at the helper: once the
// measured span is over the text stops scrolling, and 1 s and 3 s later (--ssim-after) the
// page's canvas (scaled to the screen's size if the host sent it smaller) is compared with the
// screen (xwd of the root), on luma, in 8 x 8 windows every 4 pixels, the code's area left out.
//
// Needs root (the rig's namespaces); says so and exits 0 when the rig cannot be made. With
// VANTOREL_BENCH_VERBOSE set it prints each case's stages and the page's counters too; with
// VANTOREL_BENCH_SHOTS=DIR it saves the page at the end of each case there.
//
// Usage: node bench/glass/links.mjs [--build build/release] [--seconds 45]
//                                   [--links dsl,mobile,poor,step] [--contents text,hard,still]
//                                   [--sizes 1280x720,1920x1080] [--behaviours new,old,chromium]
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import { fail, waitFor } from '../../tests/server/browser/harness.mjs';
import { analyse, codeLayout, installMeter, ms, percentile, readTrace, startX11Screen } from './glass.mjs';
import { exited, lines, stop, storeToken } from './processes.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const serverPort = 8080;  // inside the rig's own namespaces: always free
// The host and the browser, in the client namespace, reach the server through the link at
// 127.0.0.1 (ShapedLink::forwardToServer): the host allows plain HTTP only there, and the
// page is a secure context there.
const serverUrl = `http://127.0.0.1:${serverPort}`;

function options(argv) {
  const o = {
    build: 'build/release', seconds: 45, links: ['fibre', 'home', 'dsl', 'mobile', 'poor', 'step'],
    contents: ['text', 'hard', 'still'], sizes: ['1280x720', '1920x1080'], behaviours: ['new', 'old', 'chromium'],
    ssimAfter: [1, 3],
  };
  for (let i = 0; i + 1 < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--build') o.build = value;
    else if (name === '--seconds') o.seconds = Number(value);
    else if (name === '--links') o.links = value.split(',');
    else if (name === '--contents') o.contents = value.split(',');
    else if (name === '--sizes') o.sizes = value.split(',');
    else if (name === '--behaviours') o.behaviours = value.split(',');
    else if (name === '--ssim-after') o.ssimAfter = value.split(',').map(Number);
    else fail(`unknown option ${name}`);
  }
  return o;
}

// The rig: "ready <server ns> <client ns> ..." once up; `shape(way, setting)` answers "ok".
async function startLink(bin, down) {
  const child = spawn(join(bin, 'tests/support/shaped_link'), ['--down', down, '--up', 'fibre', '--forward', String(serverPort)],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const answers = [];
  let ready = null;
  let unavailable = null;
  lines(child.stdout, (line) => {
    if (line.startsWith('ready ')) ready = line.split(' ');
    else if (line.startsWith('unavailable ')) unavailable = line.slice(12);
    else answers.push(line);
  });
  await waitFor('the shaped link', () => {
    if (unavailable) return true;
    if (exited(child)) fail(`shaped_link exited:\n${log}`);
    return ready;
  }, 30000);
  if (unavailable) return { unavailable };
  return {
    child,
    serverNs: ready[1],
    clientNs: ready[2],
    async shape(way, setting) {
      const before = answers.length;
      child.stdin.write(`shape ${way} ${setting}\n`);
      await waitFor('the link to change', () => answers.length > before, 5000);
      if (answers[before] !== 'ok') fail(`shaping ${way} ${setting}: ${answers[before]}`);
    },
    async stop() {
      if (exited(child)) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.stdin.end();
      await gone;
    },
  };
}

function run(program, args, env = process.env) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => (code === 0 ? resolvePromise(out) : reject(new Error(`${program} failed: ${err}`))));
  });
}

async function startServer(bin, link, dir, behaviour) {
  const db = join(dir, 'db.sqlite3');
  const child = spawn('ip', ['netns', 'exec', link.serverNs, join(bin, 'server/vantorel-server'), 'serve',
    '--listen', '127.1.0.1', '--port', String(serverPort), '--db', db, '--web-root', join(root, 'server/web'),
    '--development', ...(behaviour === 'old' ? ['--bench-old-media'] : [])], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  let out = '';
  child.stderr.on('data', (d) => { log += d; });
  child.stdout.on('data', (d) => { out += d; });
  await waitFor('the server in the rig', () => {
    if (exited(child)) fail(`vantorel-server exited:\n${log}`);
    return out.includes('server address:');
  }, 20000);
  const token = (await run(join(bin, 'server/vantorel-server'),
    ['issue-token', '--email', 'host@example.com', '--db', db, '--create'])).trim();
  return { child, token, log: () => log };
}

// Chromium started inside one of the rig's namespaces (the client's unless told) through a wrapper.
async function launchBrowserIn(link, dir, { ns = link.clientNs, args = [], env, headless = true } = {}) {
  const wrapper = join(dir, `chromium-in-${ns}`);
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${ns} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o700);
  const require = createRequire(join(root, 'server/web/tests/node_modules', 'playwright-core', 'package.json'));
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: wrapper,
    headless,
    env,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...args],
  });
}

// The link's initial shape and its changes during the run (at a share of the span).
function linkPlan(name) {
  if (name === 'step') {
    return { start: 'home', changes: [{ at: 1 / 3, setting: 'home:rate=1' }, { at: 2 / 3, setting: 'home' }] };
  }
  return { start: name, changes: [] };
}

// The screen's luma (BT.601, as the page's decoder turns it back) from an xwd dump of the root.
async function screenLuma(display) {
  const dump = await new Promise((resolvePromise, reject) => {
    const child = spawn('xwd', ['-root', '-silent', '-display', display], { stdio: ['ignore', 'pipe', 'pipe'] });
    const parts = [];
    let err = '';
    child.stdout.on('data', (d) => parts.push(d));
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => (code === 0 ? resolvePromise(Buffer.concat(parts)) : reject(new Error(`xwd failed: ${err}`))));
  });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] = [field(0), field(4), field(5), field(7),
    field(11), field(12), field(19)];
  if (bitsPerPixel !== 32) fail(`xwd: ${bitsPerPixel} bits per pixel`);
  const masks = [field(14), field(15), field(16)];
  const shifts = masks.map((m) => 31 - Math.clz32(m & -m));
  const start = headerSize + colours * 12;
  const luma = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * 4;
      const pixel = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at);
      const [r, g, b] = masks.map((m, i) => (pixel & m) >>> shifts[i]);
      luma[y * width + x] = (77 * r + 150 * g + 29 * b) >> 8;
    }
  }
  return { width, height, luma };
}

// The page's canvas as luma at the screen's size (drawn larger with the browser's smoothing when
// the host sent a smaller picture).
async function pageLuma(page, width, height) {
  const text = await page.evaluate(({ width: w, height: h }) => {
    const source = globalThis.vantorelFrameMeter.canvas;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext('2d');
    context.imageSmoothingQuality = 'high';
    context.drawImage(source, 0, 0, w, h);
    const data = context.getImageData(0, 0, w, h).data;
    const luma = new Uint8Array(w * h);
    for (let i = 0; i < luma.length; i++) {
      luma[i] = (77 * data[4 * i] + 150 * data[4 * i + 1] + 29 * data[4 * i + 2]) >> 8;
    }
    let binary = '';
    for (let i = 0; i < luma.length; i += 32768) binary += String.fromCharCode(...luma.subarray(i, i + 32768));
    return { luma: btoa(binary), size: `${source.width}x${source.height}` };
  }, { width, height });
  return { luma: new Uint8Array(Buffer.from(text.luma, 'base64')), size: text.size };
}

// Mean SSIM of two luma pictures in 8 x 8 windows every 4 pixels, windows over the frame code
// (which keeps counting) left out.
export function ssim(a, b, width, height) {
  const c1 = (0.01 * 255) ** 2;
  const c2 = (0.03 * 255) ** 2;
  const code = { left: codeLayout.left - 8, top: codeLayout.top - 8, right: codeLayout.left + codeLayout.block * codeLayout.columns + 8,
    bottom: codeLayout.top + codeLayout.block * 2 + 8 };
  let sum = 0;
  let windows = 0;
  for (let y = 0; y + 8 <= height; y += 4) {
    for (let x = 0; x + 8 <= width; x += 4) {
      if (x + 8 > code.left && x < code.right && y + 8 > code.top && y < code.bottom) continue;
      let sa = 0; let sb = 0; let saa = 0; let sbb = 0; let sab = 0;
      for (let j = 0; j < 8; j++) {
        let i = (y + j) * width + x;
        for (let k = 0; k < 8; k++, i++) {
          const p = a[i];
          const q = b[i];
          sa += p; sb += q; saa += p * p; sbb += q * q; sab += p * q;
        }
      }
      const ma = sa / 64;
      const mb = sb / 64;
      const va = saa / 64 - ma * ma;
      const vb = sbb / 64 - mb * mb;
      const cov = sab / 64 - ma * mb;
      sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      windows += 1;
    }
  }
  return sum / windows;
}

// Stops the text's scrolling (the content generator is held with SIGSTOP and let go again) and
// measures the helper's picture 1 s and 3 s later.
async function textSsim(page, screen, size, after) {
  const generator = screen.started[1];
  const [width, height] = size.split('x').map(Number);
  generator.kill('SIGSTOP');
  const stopped = Date.now();
  if (process.env.VANTOREL_BENCH_VERBOSE) console.log(`  the text stopped at ${stopped}`);
  const results = [];
  try {
    for (const seconds of after) {
      await new Promise((r) => setTimeout(r, Math.max(0, stopped + seconds * 1000 - Date.now())));
      const shown = await pageLuma(page, width, height);
      const source = await screenLuma(screen.env.DISPLAY);
      if (source.width !== width || source.height !== height) fail(`the screen is ${source.width}x${source.height}`);
      results.push(ssim(shown.luma, source.luma, width, height));
      if (process.env.VANTOREL_BENCH_VERBOSE) console.log(`  ${seconds} s after the text stopped: picture ${shown.size}`);
    }
  } finally {
    generator.kill('SIGCONT');
  }
  return results;
}

async function runCase({ bin, linkName, size, content, behaviour, seconds, ssimAfter }) {
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-links-'));
  const started = [];
  let link = null;
  let browser = null;
  try {
    const plan = linkPlan(linkName);
    link = await startLink(bin, plan.start);
    if (link.unavailable) return { unavailable: link.unavailable };
    const screen = await startX11Screen({ bin, size, motion: content });
    started.push(...screen.started);
    const server = await startServer(bin, link, dir, behaviour);
    started.push(server.child);
    const env = { ...process.env, ...screen.env, XDG_DATA_HOME: join(dir, 'data') };
    await storeToken(bin, serverUrl, env, server.token);
    const tracePath = join(dir, 'trace.txt');
    const host = spawn('ip', ['netns', 'exec', link.clientNs, join(bin, 'bench/glass/glass_host'), '--trace', tracePath,
      '--server', serverUrl, '--json', '--no-browser', ...(behaviour === 'old' ? ['--old-media'] : [])],
    { env, stdio: ['pipe', 'pipe', 'pipe'] });
    started.push(host);
    let hostLog = '';
    let invite = null;
    host.stderr.on('data', (d) => { hostLog += d; });
    lines(host.stdout, (line) => {
      try {
        const event = JSON.parse(line);
        if (event.event === 'invite') invite = event.url;
        else if (process.env.VANTOREL_BENCH_VERBOSE) console.log(`  host at ${Date.now()}: ${line}`);
      } catch { hostLog += `${line}\n`; }
    });
    await waitFor('the host\'s invite', () => {
      if (exited(host)) fail(`glass_host exited:\n${hostLog}`);
      return invite;
    }, 30000);

    browser = await launchBrowserIn(link, dir);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(installMeter,
      { layout: codeLayout, oldSkipRule: behaviour === 'old', screenWidth: Number(size.split('x')[0]) });
    const page = await context.newPage();
    await page.goto(invite);
    await waitFor('the first frame on the page', () => page.evaluate(() => window.vantorel?.video.drawn > 0), 60000)
      .catch(async (e) => {
        const state = await page.evaluate(() => JSON.stringify({ state: window.vantorel?.state, video: window.vantorel?.video }));
        fail(`${e.message}: page ${state}\nhost:\n${hostLog}\nserver:\n${server.log()}`);
      });
    const { from, until: end, changes } = await measuredSpan(link, plan, seconds);
    const until = end - 1000;
    const meter = await page.evaluate(() => ({
      units: globalThis.vantorelFrameMeter.units,
      shown: globalThis.vantorelFrameMeter.shown,
      paints: globalThis.vantorelFrameMeter.paints,
      unreadable: globalThis.vantorelFrameMeter.unreadable,
      stats: window.vantorel.video,
    }));
    const ssim = content === 'text' ? await textSsim(page, screen, size, ssimAfter) : null;
    if (process.env.VANTOREL_BENCH_SHOTS) {
      await page.screenshot({ path: join(process.env.VANTOREL_BENCH_SHOTS, `${linkName}-${size}-${content}-${behaviour}.png`) });
    }
    await context.close();
    await browser.close();
    browser = null;
    await stop(host, 'SIGINT', 15000);
    const drawn = await screen.drawn();
    for (const child of started.reverse()) await stop(child);
    started.length = 0;
    return { ...figures({ drawn, meter, trace: readTrace(tracePath), from, until, changes, linkName }), ssim };
  } finally {
    if (browser) await browser.close().catch(() => {});
    for (const child of started.reverse()) await stop(child, 'SIGKILL');
    if (link && !link.unavailable) await link.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

// Two seconds for the decoder and the page to settle, then the measured span with the link's
// changes; codes drawn in the last second are left out (they may still be on their way).
async function measuredSpan(link, plan, seconds, atStart = async () => {}) {
  await new Promise((r) => setTimeout(r, 2000));
  await atStart();
  const from = Date.now();
  const changes = [];
  for (const change of plan.changes) {
    await new Promise((r) => setTimeout(r, from + change.at * seconds * 1000 - Date.now()));
    await link.shape('down', change.setting);
    changes.push(Date.now());
  }
  await new Promise((r) => setTimeout(r, Math.max(0, from + seconds * 1000 - Date.now())));
  return { from, until: Date.now(), changes };
}

// A case's figures from the painter's codes, the page's meter and the host's trace.
function figures({ drawn, meter, trace, from, until, changes, linkName }) {
  const whole = analyse({ drawn, meter, trace, from, until });
  const first = linkName === 'step'
    ? analyse({ drawn, meter, trace, from, until: changes[0] })
    : analyse({ drawn, meter, trace, from, until: Math.min(until, from + 20000) });
  const last = linkName === 'step'
    ? analyse({ drawn, meter, trace, from: changes[0] + 3000, until: changes[1] })
    : analyse({ drawn, meter, trace, from: Math.max(from, until - 20000), until });
  const paints = meter.paints.filter((at) => at >= from && at <= until);
  let stall = 0;
  for (let i = 1; i < paints.length; i++) stall = Math.max(stall, paints[i] - paints[i - 1]);
  if (paints.length) stall = Math.max(stall, paints[0] - from, until - paints[paints.length - 1]);
  else stall = until - from;
  const bytes = meter.bytes ?? meter.units.filter(([, , received]) => received >= from && received <= until)
    .reduce((sum, [, size]) => sum + size, 0);
  const span = (until - from) / 1000;
  const p95 = (r) => percentile([...r.delays].sort((a, b) => a - b), 0.95);
  return {
    fps: paints.length / span,
    delay: whole.delay,
    stall,
    firstP95: p95(first),
    lastP95: p95(last),
    bytesPerSecond: bytes / span,
    lost: whole.codes ? (100 * (whole.codes - whole.shown)) / whole.codes : NaN,
    stats: meter.stats,
    parts: whole.parts,
    units: { host: whole.hostUnits, page: whole.pageUnits, matched: whole.matchedUnits },
  };
}

// The anchor's pages, served by the automation driver itself at a loopback address (a secure
// context, so the media and WebRTC interfaces are there), never over the network.
const anchorSender = `<!doctype html><button id="share">share</button><script>
document.getElementById('share').onclick = () => share().catch((e) => { window.failure = String(e); });
async function share() {
  const [width, height] = location.hash.slice(1).split('x').map(Number);
  const stream = await navigator.mediaDevices.getDisplayMedia({ video: { width, height, frameRate: 30 }, audio: false });
  const pc = new RTCPeerConnection();
  for (const track of stream.getTracks()) pc.addTrack(track, stream);
  window.pc = pc;
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((r) => { if (pc.iceGatheringState === 'complete') r(); pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); }; });
  window.offer = pc.localDescription.sdp;
}
window.answer = (sdp) => window.pc.setRemoteDescription({ type: 'answer', sdp });
</script>`;

const anchorReceiver = `<!doctype html><body style="margin:0"><script>
window.accept = async (sdp) => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  const video = document.createElement('video');
  video.muted = true;
  video.autoplay = true;
  document.body.append(video);
  pc.ontrack = (e) => { video.srcObject = e.streams[0]; video.play(); };
  await pc.setRemoteDescription({ type: 'offer', sdp });
  await pc.setLocalDescription(await pc.createAnswer());
  await new Promise((r) => { if (pc.iceGatheringState === 'complete') r(); pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); }; });
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  const meter = globalThis.vantorelFrameMeter;
  window.drawn = 0;
  const onFrame = (at, frame) => {
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
    }
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    meter.painted(frame.presentedFrames, context);
    window.drawn += 1;
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
  return pc.localDescription.sdp;
};
window.received = async () => {
  let bytes = 0;
  let size = '';
  (await window.pc.getStats()).forEach((r) => {
    if (r.type === 'inbound-rtp' && r.kind === 'video') { bytes = r.bytesReceived; size = r.frameWidth + 'x' + r.frameHeight + ' ' + r.framesPerSecond + ' fps'; }
  });
  return { bytes, size };
};
</script>`;

// Only the candidates on the rig's link (each namespace's own 127.0.0.1 reaches nobody).
function linkCandidates(sdp) {
  return sdp.split('\r\n').filter((line) => !line.startsWith('a=candidate') || line.includes(' 127.1.0.')).join('\r\n');
}

// The anchor: Chromium's own WebRTC screen share of the same X screen, the sender's browser on
// the server's side of the link and the receiver's on the helper's, so the media crosses the
// shaped downlink. The receiver reads the code from each frame it is handed for display
// (requestVideoFrameCallback, drawn to a canvas), as the helper page's meter does.
async function runAnchorCase({ bin, linkName, size, content, seconds, ssimAfter }) {
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-anchor-'));
  const started = [];
  let link = null;
  const browsers = [];
  try {
    const plan = linkPlan(linkName);
    link = await startLink(bin, plan.start);
    if (link.unavailable) return { unavailable: link.unavailable };
    const screen = await startX11Screen({ bin, size, motion: content, randr: false });
    started.push(...screen.started);
    const webrtc = ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'];
    const sender = await launchBrowserIn(link, dir, {
      ns: link.serverNs,
      env: { ...process.env, ...screen.env },
      args: [...webrtc, '--use-fake-ui-for-media-stream', '--auto-select-desktop-capture-source=Entire screen'],
    });
    browsers.push(sender);
    const receiver = await launchBrowserIn(link, dir, { args: webrtc });
    browsers.push(receiver);
    const serve = async (context, html) => {
      await context.route('http://127.0.0.1/anchor', (route) => route.fulfill({ contentType: 'text/html', body: html }));
      return context.newPage();
    };
    const sendContext = await sender.newContext();
    const sendPage = await serve(sendContext, anchorSender);
    const receiveContext = await receiver.newContext({ viewport: { width: 1280, height: 800 } });
    await receiveContext.addInitScript(installMeter, { layout: codeLayout, screenWidth: Number(size.split('x')[0]) });
    const receivePage = await serve(receiveContext, anchorReceiver);
    await sendPage.goto(`http://127.0.0.1/anchor#${size}`);
    await receivePage.goto('http://127.0.0.1/anchor');
    await sendPage.click('#share');
    await waitFor('the anchor\'s offer', async () => {
      const failure = await sendPage.evaluate(() => window.failure);
      if (failure) fail(`the anchor's sender: ${failure}`);
      return sendPage.evaluate(() => window.offer);
    }, 20000);
    const offer = linkCandidates(await sendPage.evaluate(() => window.offer));
    const answer = linkCandidates(await receivePage.evaluate((sdp) => window.accept(sdp), offer));
    await sendPage.evaluate((sdp) => window.answer(sdp), answer);
    await waitFor('the anchor\'s first frame', () => receivePage.evaluate(() => window.drawn > 0), 30000);
    let before = null;
    const { from, until: end, changes } = await measuredSpan(link, plan, seconds, async () => {
      before = await receivePage.evaluate(() => window.received());
    });
    const after = await receivePage.evaluate(() => window.received());
    const until = end - 1000;
    const meter = await receivePage.evaluate(() => ({
      units: [],
      shown: globalThis.vantorelFrameMeter.shown,
      paints: globalThis.vantorelFrameMeter.paints,
      unreadable: globalThis.vantorelFrameMeter.unreadable,
    }));
    // Over the whole span (the codes of its last second are left out, its bytes are not).
    meter.bytes = ((after.bytes - before.bytes) * (until - from)) / (end - from);
    meter.stats = { received: after.size };
    const ssim = content === 'text' ? await textSsim(receivePage, screen, size, ssimAfter) : null;
    if (process.env.VANTOREL_BENCH_SHOTS) {
      await receivePage.screenshot({ path: join(process.env.VANTOREL_BENCH_SHOTS, `${linkName}-${size}-${content}-chromium.png`) });
    }
    for (const browser of browsers.splice(0)) await browser.close();
    const drawn = await screen.drawn();
    for (const child of started.reverse()) await stop(child);
    started.length = 0;
    return { ...figures({ drawn, meter, trace: { grabbed: new Map(), encoded: [] }, from, until, changes, linkName }), ssim };
  } finally {
    for (const browser of browsers) await browser.close().catch(() => {});
    for (const child of started.reverse()) await stop(child, 'SIGKILL');
    if (link && !link.unavailable) await link.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

function cell(r) {
  const ssim = r.ssim ? r.ssim.map((v) => (Number.isFinite(v) ? v.toFixed(3) : '-')).join(' / ') : '-';
  return `${r.fps.toFixed(1)} | ${ms(r.delay.p50)} / ${ms(r.delay.p95)} / ${ms(r.delay.p99)} | ${ms(r.stall)} | `
    + `${ms(r.firstP95)} / ${ms(r.lastP95)} | ${(r.bytesPerSecond / 1000).toFixed(1)} | ${r.lost.toFixed(1)} % | ${ssim}`;
}

async function main() {
  const o = options(process.argv.slice(2));
  const bin = resolve(root, o.build);
  console.log(`glass-to-glass on shaped links: ${o.seconds} s per case, helper's downlink shaped, host's uplink fibre; `
    + 'new = this tree; old = the host at the fixed 5 Mbit/s without still-screen sharpening, the former relay (256 KiB '
    + 'send buffer, 3 frames, no age bound) and page (skip when > 2 units wait); chromium = its WebRTC screen share');
  const columns = 'fps | delay p50 / p95 / p99 ms | longest stall ms | p95 first 20 s / last 20 s ms | kB/s | never shown'
    + ` | text SSIM ${o.ssimAfter.join(' / ')} s after it stops`;
  console.log(`| link | size | content | behaviour | ${columns} |`);
  console.log('|---|---|---|---|---|---|---|---|---|---|---|');
  let status = 0;
  for (const linkName of o.links) {
    for (const size of o.sizes) {
      for (const content of o.contents) {
        for (const behaviour of o.behaviours) {
          let r;
          try {
            const run = behaviour === 'chromium' ? runAnchorCase : runCase;
            r = await run({ bin, linkName, size, content, behaviour, seconds: o.seconds, ssimAfter: o.ssimAfter });
          } catch (error) {
            console.log(`| ${linkName} | ${size} | ${content} | ${behaviour} | failed: ${String(error.message).split('\n')[0]} |`);
            status = 1;
            continue;
          }
          if (r.unavailable) {
            console.log(`shaped links skipped: ${r.unavailable}`);
            return;
          }
          console.log(`| ${linkName} | ${size} | ${content} | ${behaviour} | ${cell(r)} |`);
          if (process.env.VANTOREL_BENCH_VERBOSE) {
            const parts = Object.entries(r.parts).map(([k, v]) => `${k} ${ms(v.p50)}/${ms(v.p95)}`).join(', ');
            console.log(`  stages p50/p95: ${parts}; units ${JSON.stringify(r.units)}; page ${JSON.stringify(r.stats)}`);
          }
        }
      }
    }
  }
  process.exitCode = status;
}

await main();
