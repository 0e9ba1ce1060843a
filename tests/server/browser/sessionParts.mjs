// Pieces of the whole-session browser test: a private Xvfb painted in solid colours, a TCP
// proxy that can cut every connection through it, the server with the proxy as its public
// origin, and model_test_host as a child process. Every wait is bounded.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, startServer as startHarnessServer, waitFor } from './harness.mjs';

// A private X server; the server picks its display number itself (-displayfd).
export async function startXvfb(width = 640, height = 360) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp',
    '-noreset', '+extension', 'RANDR'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start:\n${log}`)), 20000);
    let out = '';
    child.stdio[3].on('data', (d) => {
      out += d;
      const m = out.match(/^(\d+)\n/);
      if (m) {
        clearTimeout(timer);
        resolve(`:${m[1]}`);
      }
    });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited with ${code}:\n${log}`)); });
  });
  return {
    display,
    // Fills the root window with one colour ("#rrggbb").
    paint(colour) {
      execFileSync('xsetroot', ['-solid', colour], { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((r) => child.on('exit', r));
    },
  };
}

// Forwards every connection on a loopback port to the target port; cut() drops them all at
// once (both ends), as a network that goes away would, while new connections are still taken.
export class TcpProxy {
  constructor() {
    this.sockets = new Set();
    this.accepted = 0;
    this.targetPort = null;
    this.server = createServer((client) => this.accept(client));
  }

  async listen() {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    return this.port;
  }

  accept(client) {
    this.accepted += 1;
    if (!this.targetPort) {
      client.destroy();
      return;
    }
    const upstream = connect(this.targetPort, '127.0.0.1');
    const pair = [client, upstream];
    for (const socket of pair) {
      this.sockets.add(socket);
      socket.setNoDelay(true);
      socket.on('error', () => {});
      socket.on('close', () => {
        this.sockets.delete(socket);
        for (const other of pair) other.destroy();
      });
    }
    client.pipe(upstream);
    upstream.pipe(client);
  }

  // Drops every open connection; returns how many sockets (both ends counted) were open.
  cut() {
    const open = [...this.sockets];
    this.sockets.clear();
    for (const socket of open) {
      try {
        socket.resetAndDestroy();
      } catch {
        socket.destroy();  // not connected yet: nothing to reset
      }
    }
    return open.length;
  }

  async close() {
    this.cut();
    await new Promise((r) => this.server.close(r));
  }
}

// vantorel-server on a free loopback port in development mode, with `origin` as its public
// origin (so that requests through the proxy, which name the proxy's port, are accepted);
// `extraArgs` go to `serve`.
export async function startServer(serverBinary, webRoot, origin, extraArgs = []) {
  return startHarnessServer(serverBinary, webRoot, { dir: mkdtempSync(join(tmpdir(), 'vantorel-session-')), origin,
    extraArgs });
}

// model_test_host as a child process: the device token goes in on standard input, commands
// follow one JSON object per line; its lines come back one JSON object per line. `monitor`
// (1 = the first) is the RandR monitor it shares when the display has several.
export class ModelHostProcess {
  constructor(hostTool, serverUrl, display, dataHome, monitor = null) {
    this.lines = [];
    this.exit = null;
    this.log = '';
    this.output = '';
    this.child = spawn(hostTool, [serverUrl, display, ...(monitor ? [String(monitor)] : [])], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: dataHome },
    });
    this.child.stderr.on('data', (d) => { this.log += d; });
    this.child.on('exit', (code, signal) => { this.exit = { code, signal }; });
    // Writes after the host has gone fail; the exit is reported instead.
    this.child.stdin.on('error', () => {});
    createInterface({ input: this.child.stdout }).on('line', (line) => this.receive(line));
  }

  receive(line) {
    this.output += `${line}\n`;
    let parsed;
    try {
      parsed = JSON.parse(line);
    } catch {
      this.log += `unreadable line: ${line}\n`;
      return;
    }
    this.lines.push(parsed);
  }

  of(event) {
    return this.lines.filter((l) => l.event === event);
  }

  send(command) {
    if (this.exit) fail(`the host has exited (${JSON.stringify(this.exit)}):\n${this.log}`);
    this.child.stdin.write(`${JSON.stringify(command)}\n`);
  }

  giveToken(token) {
    this.child.stdin.write(`${token}\n`);
  }

  // The first line from `index` on that satisfies `predicate` (with its index); looked for
  // every 10 ms.
  async waitForLine(what, predicate, timeoutMs = 30000, from = 0) {
    return waitFor(what, () => {
      for (let i = from; i < this.lines.length; i += 1) {
        if (predicate(this.lines[i])) return { line: this.lines[i], index: i };
      }
      if (this.exit) fail(`the host exited while waiting for ${what} (${JSON.stringify(this.exit)}):\n${this.log}`);
      return null;
    }, timeoutMs, 10);
  }

  async stop() {
    if (this.exit) return;
    this.child.kill('SIGTERM');
    await waitFor('the host to stop', () => this.exit, 10000).catch(() => this.child.kill('SIGKILL'));
  }
}
