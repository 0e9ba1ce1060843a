// Host memory while sharing: the resident memory of vantorel-host sharing a 1920 x 1080 screen
// with system sound to a helper page (headless Chromium) through the reference server, next to
// ffmpeg's x11grab + libx264 with PulseAudio sound on the same content in the same run.
//
// The screen shows capture_content_generator's content (default "pan": 78-92 % of the pixels
// change every frame) on a private Xvfb; a private PulseAudio plays a tone into its null sink,
// whose monitor both programs record. VmRSS is read from /proc once a second from the moment
// video flows; printed: RSS after 10 s, half-way and at the end, the largest, and the growth
// between 10 s and the end in MB per minute (a least-squares slope), so that a leak shows as a
// slope rather than as a high level.
//
// Usage: node bench/memory/host_memory.mjs [--build build/release] [--seconds 60] [--content pan]
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { deviceToken, fail, launchBrowser, startServer, waitFor } from '../../tests/server/browser/harness.mjs';
import { exited, lines, startDrawing, startXvfb, stop, storeToken } from '../glass/processes.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function options(argv) {
  const o = { build: 'build/release', seconds: 60, content: 'pan' };
  for (let i = 0; i + 1 < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--build') o.build = value;
    else if (name === '--seconds') o.seconds = Number(value);
    else if (name === '--content') o.content = value;
    else fail(`unknown option ${name}`);
  }
  return o;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function residentKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

// Reads the process's resident memory once a second for `seconds`: [seconds since start, MB].
async function sample(pid, seconds) {
  const samples = [];
  const start = Date.now();
  for (let i = 0; i <= seconds; i++) {
    const kb = residentKb(pid);
    if (kb === null) fail(`process ${pid} went away while it was measured`);
    samples.push([(Date.now() - start) / 1000, kb / 1024]);
    await sleep(start + (i + 1) * 1000 - Date.now());
  }
  return samples;
}

function describe(samples) {
  const at = (t) => samples.reduce((best, s) => (Math.abs(s[0] - t) < Math.abs(best[0] - t) ? s : best))[1];
  const end = samples[samples.length - 1][0];
  const tail = samples.filter(([t]) => t >= 10);
  const n = tail.length;
  const mt = tail.reduce((a, [t]) => a + t, 0) / n;
  const mm = tail.reduce((a, [, m]) => a + m, 0) / n;
  const slope = tail.reduce((a, [t, m]) => a + (t - mt) * (m - mm), 0) / tail.reduce((a, [t]) => a + (t - mt) ** 2, 0);
  return {
    at10: at(10), half: at(end / 2), end: samples[samples.length - 1][1], max: Math.max(...samples.map(([, m]) => m)),
    perMinute: slope * 60,
  };
}

async function startPulse(dir) {
  const runtime = join(dir, 'rt');
  const home = join(dir, 'pulse-home');
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(home, { mode: 0o700 });
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: home };
  const child = spawn('pulseaudio', ['--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no',
    `--log-target=file:${join(dir, 'pulse.log')}`, '--load=module-native-protocol-unix',
    '--load=module-null-sink sink_name=bench_sink norewinds=1 rate=48000'], { env, stdio: 'ignore' });
  await waitFor('PulseAudio', () => {
    if (exited(child)) fail('PulseAudio exited');
    return spawnSync('pactl', ['info'], { env, stdio: 'ignore' }).status === 0;
  });
  spawnSync('pactl', ['set-default-sink', 'bench_sink'], { env, stdio: 'ignore' });
  // A quiet 440 Hz tone on what the computer plays, for as long as the benchmark runs.
  const tone = spawn('bash', ['-c', 'sox -q -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth 86400 sine 440 '
    + 'vol 0.08 | pacat --device=bench_sink --rate=48000 --channels=2 --format=s16le'], { env, stdio: 'ignore',
    detached: true });
  return { child, tone, server: `unix:${runtime}/pulse/native` };
}

async function measureHost({ bin, browser, server, display, pulse, dir, seconds }) {
  const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: join(dir, 'data'), PULSE_SERVER: pulse.server };
  await storeToken(bin, server.url, env, await deviceToken(server.url));
  const host = spawn(join(bin, 'app/terminal/vantorel-host'), ['--server', server.url, '--json', '--no-browser',
    '--system-sound'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  let invite = null;
  host.stderr.on('data', (d) => { log += d; });
  lines(host.stdout, (line) => {
    try {
      const event = JSON.parse(line);
      if (event.event === 'invite') invite = event.url;
    } catch { log += `${line}\n`; }
  });
  try {
    await waitFor('the host\'s invite', () => {
      if (exited(host)) fail(`vantorel-host exited:\n${log}`);
      return invite;
    }, 30000);
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(invite);
    await waitFor('video on the page', () => page.evaluate(() => window.vantorel?.video.drawn > 0), 30000);
    const samples = await sample(host.pid, seconds);
    const video = await page.evaluate(() => window.vantorel.video);
    const audio = await page.evaluate(() => window.vantorel.audio);
    await context.close();
    return { samples, received: `${video.received} video units, ${audio.received ?? '?'} audio packets` };
  } finally {
    await stop(host, 'SIGINT', 15000);
  }
}

async function measureFfmpeg({ display, pulse, seconds }) {
  const env = { ...process.env, PULSE_SERVER: pulse.server };
  const child = spawn('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error',
    '-f', 'x11grab', '-framerate', '30', '-video_size', '1920x1080', '-i', display,
    '-f', 'pulse', '-i', 'bench_sink.monitor',
    '-t', String(seconds + 5), '-map', '0:v', '-map', '1:a',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-tune', 'zerolatency', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p',
    '-g', '24', '-b:v', '5M', '-c:a', 'pcm_s16le', '-ar', '16000', '-ac', '1', '-f', 'null', '-'],
  { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  try {
    await sleep(1000);
    if (exited(child)) fail(`ffmpeg exited:\n${log}`);
    return { samples: await sample(child.pid, seconds) };
  } finally {
    await stop(child, 'SIGINT');
  }
}

function row(name, d, note) {
  const f = (v) => v.toFixed(1);
  console.log(`| ${name} | ${f(d.at10)} | ${f(d.half)} | ${f(d.end)} | ${f(d.max)} | ${d.perMinute >= 0 ? '+' : ''}`
    + `${d.perMinute.toFixed(2)} | ${note} |`);
}

async function main() {
  const o = options(process.argv.slice(2));
  const bin = resolve(root, o.build);
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-memory-'));
  const started = [];
  let pulse = null;
  try {
    const xvfb = await startXvfb('1920x1080');
    started.push(xvfb.child);
    started.push(await startDrawing(join(bin, 'bench/capture/capture_content_generator'), [xvfb.display, o.content]));
    pulse = await startPulse(dir);
    started.push(pulse.child);
    const server = await startServer(join(bin, 'server/vantorel-server'), join(root, 'server/web'));
    const browser = await launchBrowser(join(root, 'server/web/tests/node_modules'));
    let ours;
    try {
      ours = await measureHost({ bin, browser, server, display: xvfb.display, pulse, dir, seconds: o.seconds });
    } finally {
      await browser.close();
      await server.stop();
    }
    const theirs = await measureFfmpeg({ display: xvfb.display, pulse, seconds: o.seconds });
    console.log(`host memory: 1920x1080 "${o.content}" with system sound, ${o.seconds} s, RSS in MB`);
    console.log('| program | at 10 s | half-way | at the end | largest | growth from 10 s, MB/min | |');
    console.log('|---|---|---|---|---|---|---|');
    const a = describe(ours.samples);
    const b = describe(theirs.samples);
    row('vantorel-host', a, `the page got ${ours.received}`);
    row('ffmpeg x11grab + libx264, pulse', b, '');
    console.log(`ours / ffmpeg at the end: ${(a.end / b.end).toFixed(2)}`);
  } finally {
    if (pulse) {
      try { process.kill(-pulse.tone.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    for (const child of started.reverse()) await stop(child);
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
