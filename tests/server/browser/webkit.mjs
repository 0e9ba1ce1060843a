// WebKitGTK (Debian's webkit2gtk-driver): WebKitWebDriver drives the MiniBrowser under a
// private Xvfb over plain HTTP WebDriver. `launchWebKit()` answers a page with the few
// calls the shared checks of helperFlow.mjs use (evaluate, click, type, keyboard.press, goto,
// reload), so they run unchanged. Every wait is bounded.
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

  get keyboard() {
    return {
      press: (key) => this.command('POST', '/actions', {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: keys[key] ?? key },
          { type: 'keyUp', value: keys[key] ?? key }] }],
      }),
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
