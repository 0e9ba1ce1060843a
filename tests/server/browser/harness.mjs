// Shared pieces of the helper-page browser tests: the server process, the
// headless Chromium, and small waiting helpers. Every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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

// Starts vantorel-server on a free loopback port in development mode.
export async function startServer(serverBinary, webRoot) {
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-page-'));
  const child = spawn(serverBinary, ['--development', '--port', '0', '--db', join(dir, 'db.sqlite3'), '--web-root', webRoot], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  let out = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${log}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/server address: (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}:\n${log}`)));
  });
  return {
    url,
    log: () => log,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => { if (child.exitCode !== null) r(); else child.on('exit', r); });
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

// Annex B stream of `color` frames from ffmpeg's x264, split into access units
// (x264 writes an access unit delimiter before each one).
export function colourStream(color, { width = 640, height = 360, frames = 48 } = {}) {
  const h264 = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${color}:s=${width}x${height}:r=30`,
    '-frames:v', String(frames), '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-preset', 'ultrafast',
    '-tune', 'zerolatency', '-x264-params', 'keyint=24:min-keyint=24:scenecut=0:repeat-headers=1:aud=1', '-f', 'h264', '-'],
  { maxBuffer: 64 * 1024 * 1024 });
  const units = [];
  let start = -1;
  for (let i = 0; i + 4 < h264.length; i++) {
    if (h264[i] === 0 && h264[i + 1] === 0 && h264[i + 2] === 0 && h264[i + 3] === 1 && (h264[i + 4] & 0x1f) === 9) {
      if (start >= 0) units.push(h264.subarray(start, i));
      start = i;
    }
  }
  if (start >= 0) units.push(h264.subarray(start));
  return units;
}

export function pngFile(color, width, height) {
  return execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${color}:s=${width}x${height}`, '-frames:v', '1',
    '-f', 'image2', '-c:v', 'png', '-']);
}

// 100 ms of a 440 Hz tone as one audio packet of `source`.
export function tonePacket(source, offsetSamples) {
  const samples = 1600;
  const packet = Buffer.alloc(1 + samples * 2);
  packet[0] = source;
  for (let i = 0; i < samples; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * 440 * (offsetSamples + i)) / 16000) * 12000);
    packet.writeInt16LE(v, 1 + i * 2);
  }
  return packet;
}
