// The processes the host benchmarks start (glass.mjs, memory.mjs): a private Xvfb, programs
// that draw on it, the host's token store, and bounded stops.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { fail, waitFor } from '../../tests/server/browser/harness.mjs';

export function lines(stream, onLine) {
  createInterface({ input: stream }).on('line', onLine);
}

export function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

export async function stop(child, signal = 'SIGTERM', ms = 10000) {
  if (!child || exited(child)) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), ms);
  await gone;
  clearTimeout(timer);
}

// `randr: false` leaves RANDR out (Chromium's X11 screen capture ends at once when Xvfb has it).
export async function startXvfb(size, { randr = true } = {}) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-noreset', '-nolisten', 'tcp',
    randr ? '+extension' : '-extension', 'RANDR'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start:\n${log}`)), 20000);
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited with ${code}:\n${log}`)); });
  });
  return { child, display };
}

// Starts a program that prints "ready..." once it draws, and collects its other lines.
export async function startDrawing(program, args, onLine = () => {}) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  let ready = false;
  lines(child.stdout, (line) => {
    if (line.startsWith('ready')) ready = true;
    else onLine(line);
  });
  await waitFor(`${program} to draw`, () => {
    if (exited(child)) fail(`${program} exited:\n${log}`);
    return ready;
  });
  return child;
}

export async function storeToken(bin, serverUrl, env, token) {
  const child = spawn(join(bin, 'app/terminal/vantorel-host'), ['--server', serverUrl, '--store-token-from-stdin'],
    { env, stdio: ['pipe', 'ignore', 'pipe'] });
  child.stdin.end(`${token}\n`);
  const code = await new Promise((r) => child.on('exit', r));
  if (code !== 0) fail(`storing the device token failed (${code})`);
}
