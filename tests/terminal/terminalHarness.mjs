// Pieces shared by the terminal host's process tests: a private Xvfb (with RandR monitors
// when asked), the reference server with an account database prepared by `issue-token`, a
// private token store, and vantorel-host as a child process whose output lines are collected.
// Every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fail, startServer, waitFor } from '../server/browser/harness.mjs';

export { fail, waitFor };

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(dir, 0o700);
  return dir;
}

// Xvfb on a display number it picks itself; `monitors` are "NAME WxH+X+Y" entries set with
// the xrandr tool (the first one replaces the automatic monitor).
export async function startXvfb({ width = 1280, height = 720, monitors = [] } = {}) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-noreset',
    '+extension', 'RANDR', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start:\n${log}`)), 30000);
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}:\n${log}`)));
  });
  const display = `:${number}`;
  monitors.forEach((monitor, i) => {
    const [name, geometry] = monitor.split(' ');
    const m = geometry.match(/^(\d+)x(\d+)\+(\d+)\+(\d+)$/);
    const [w, h, x, y] = m.slice(1).map(Number);
    // xrandr's monitor geometry: pixels/millimetres for each side (about 96 dots
    // per inch), then the offset.
    const monitorGeometry = `${w}/${Math.round(w * 0.2646)}x${h}/${Math.round(h * 0.2646)}+${x}+${y}`;
    execFileSync('xrandr', ['--display', display, '--setmonitor', name, monitorGeometry,
                            i === 0 ? 'screen' : 'none']);
  });
  return {
    display,
    paint(colour) {
      execFileSync('xsetroot', ['-display', display, '-solid', colour]);
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => { if (child.exitCode !== null || child.signalCode) r(); else child.on('exit', r); });
    },
  };
}

// vantorel-server in development mode on a free loopback port, its database prepared with
// an account and a device token issued for it (`issue-token --create`); `extraArgs` go to
// `serve`.
export async function startServerWithToken(serverBinary, webRoot, email = 'host@example.com', extraArgs = []) {
  const dir = tempDir('vantorel-term-server-');
  const db = join(dir, 'db.sqlite3');
  const token = execFileSync(serverBinary, ['issue-token', '--email', email, '--db', db, '--create'],
    { stdio: ['ignore', 'pipe', 'pipe'] }).toString().trim();
  const server = await startServer(serverBinary, webRoot, { dir, db, extraArgs });
  return { ...server, token, dir };
}

// A private token store (XDG_DATA_HOME) for one host.
export function tokenStore() {
  const dir = tempDir('vantorel-term-tokens-');
  return { env: { XDG_DATA_HOME: dir }, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Runs `vantorel-host args` to its end with `input` on standard input; resolves with its exit
// code, standard output and standard error. Killed after `timeoutMs`.
export function runHost(hostBinary, args, { env = {}, input = '', timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(hostBinary, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdin.on('error', () => {});
    child.stdin.end(input);
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`vantorel-host ${args.join(' ')} did not finish:\n${stdout}\n${stderr}`));
    }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// A running vantorel-host: its output lines as they come, its standard input open for chat.
export class HostRun {
  constructor(hostBinary, args, env = {}) {
    this.out = [];
    this.err = [];
    this.exit = null;
    this.child = spawn(hostBinary, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stdin.on('error', () => {});
    this.child.on('exit', (code, signal) => { this.exit = { code, signal }; });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.out.push(line));
    createInterface({ input: this.child.stderr }).on('line', (line) => this.err.push(line));
  }

  // The JSON events of a --json run.
  events() {
    return this.out.map((line) => {
      try {
        return JSON.parse(line);
      } catch {
        fail(`not a JSON line: ${line}`);
      }
      return null;
    });
  }

  type(line) {
    this.child.stdin.write(`${line}\n`);
  }

  signal(name) {
    this.child.kill(name);
  }

  async exited(timeoutMs = 30000) {
    await waitFor('vantorel-host to exit', () => this.exit, timeoutMs);
    return this.exit;
  }

  transcript() {
    return `--- host stdout ---\n${this.out.join('\n')}\n--- host stderr ---\n${this.err.join('\n')}`;
  }

  async stop() {
    if (this.exit) return;
    this.child.kill('SIGKILL');
    await waitFor('vantorel-host to die', () => this.exit, 10000).catch(() => {});
  }
}
