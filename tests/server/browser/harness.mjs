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

// Access units of solid `rgb` frames from the app's ScreenVideo encoder
// (page_test_frames writes each with a 4-byte big-endian length).
export function colourStream(framesTool, rgb, { width = 640, height = 360, frames = 48 } = {}) {
  const out = execFileSync(framesTool, [String(width), String(height), ...rgb.map(String), String(frames)],
    { maxBuffer: 64 * 1024 * 1024 });
  const units = [];
  for (let at = 0; at + 4 <= out.length;) {
    const size = out.readUInt32BE(at);
    units.push(out.subarray(at + 4, at + 4 + size));
    at += 4 + size;
  }
  if (units.length === 0) fail('the encoder produced no access units');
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
