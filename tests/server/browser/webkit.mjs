// WebKitGTK (Debian's webkit2gtk-driver): WebKitWebDriver drives the MiniBrowser under a
// private Xvfb over plain HTTP WebDriver. `launchWebKit()` answers a page with the few
// calls the shared checks of helperFlow.mjs and pointerFlow.mjs use (evaluate, click, type,
// focus, keyboard.press/down/up, mouse.move/down/up, goto, reload), so they run unchanged.
// The mouse and the keyboard are WebDriver input sources: the driver keeps a held key and
// the pointer's place from one actions call to the next. Every wait is bounded.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { fail, waitFor } from './harness.mjs';
import { startXvfb } from './sessionParts.mjs';

const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const keys = { Enter: '\uE007', Tab: '\uE004', Escape: '\uE00C', Shift: '\uE008', Space: ' ' };

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

class WebDriverPage {
  constructor(base) {
    this.base = base;
  }

  async command(method, path, body) {
    const reply = await fetch(`${this.base}${path}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(60000),
    });
    const answer = await reply.json();
    if (!reply.ok) fail(`WebDriver ${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }

  // Runs `fn` in the page with one argument; a promise it returns is awaited.
  evaluate(fn, arg) {
    return this.command('POST', '/execute/sync', { script: `return (${fn})(arguments[0]);`, args: [arg ?? null] });
  }

  async element(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(found)[0];
  }

  async click(selector) {
    await this.command('POST', `/element/${await this.element(selector)}/click`, {});
  }

  async type(selector, text) {
    await this.command('POST', `/element/${await this.element(selector)}/value`, { text });
  }

  async focus(selector) {
    await this.evaluate((s) => document.querySelector(s).focus(), selector);
  }

  keyActions(actions) {
    return this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  get keyboard() {
    const value = (key) => keys[key] ?? key;
    return {
      press: (key) => this.keyActions([{ type: 'keyDown', value: value(key) }, { type: 'keyUp', value: value(key) }]),
      down: (key) => this.keyActions([{ type: 'keyDown', value: value(key) }]),
      up: (key) => this.keyActions([{ type: 'keyUp', value: value(key) }]),
    };
  }

  pointerActions(actions) {
    return this.command('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
  }

  // As Playwright's: `steps` moves in a line from the last place (in viewport CSS pixels). A
  // place left of or above the viewport, which WebDriver refuses, is moved to its edge.
  get mouse() {
    this.mouseAt ??= [0, 0];
    return {
      move: (toX, toY, { steps = 1 } = {}) => {
        const [fromX, fromY] = this.mouseAt;
        const [x, y] = [Math.max(0, toX), Math.max(0, toY)];
        const moves = [];
        for (let i = 1; i <= steps; i += 1) {
          moves.push({ type: 'pointerMove', origin: 'viewport', duration: 0,
            x: Math.round(fromX + ((x - fromX) * i) / steps), y: Math.round(fromY + ((y - fromY) * i) / steps) });
        }
        this.mouseAt = [x, y];
        return this.pointerActions(moves);
      },
      down: () => this.pointerActions([{ type: 'pointerDown', button: 0 }]),
      up: () => this.pointerActions([{ type: 'pointerUp', button: 0 }]),
    };
  }

  goto(url) {
    return this.command('POST', '/url', { url });
  }

  async reload() {
    await this.command('POST', '/refresh', {});
  }

  // The page's picture, as a PNG.
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }
}

// Starts Xvfb, WebKitWebDriver and one MiniBrowser session. `env` is added to the browser's
// environment. Answers { page, close() }.
export async function launchWebKit(env = {}) {
  const xvfb = await startXvfb(1280, 800);
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env, DISPLAY: xvfb.display }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  driver.stdout.on('data', (d) => { log += d; });
  driver.stderr.on('data', (d) => { log += d; });
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (driver.exitCode === null && driver.signalCode === null) {
      driver.kill('SIGTERM');
      await new Promise((r) => driver.on('exit', r));
    }
    await xvfb.stop();
  };
  try {
    await waitFor('WebKitWebDriver to answer', async () => {
      if (driver.exitCode !== null) fail(`WebKitWebDriver exited with ${driver.exitCode}:\n${log}`);
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false;
      }
    }, 20000);
    const reply = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } } },
      }),
      signal: AbortSignal.timeout(60000),
    });
    const session = await reply.json();
    if (!reply.ok) fail(`no WebKit session: ${JSON.stringify(session)}\n${log}`);
    const page = new WebDriverPage(`${base}/session/${session.value.sessionId}`);
    return {
      page,
      log: () => log,
      async close() {
        await page.command('DELETE', '').catch(() => {});
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}
