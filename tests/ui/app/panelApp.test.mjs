// The host app end to end, as a person uses it: panel_test_host runs the app (the floating panel
// on a private Xvfb managed by openbox, X11 capture, the model) against the reference server.
// Checked: the panel starts as the welcome screen; "Sign in" hands the server's sign-in page to
// the browser (headless Chromium), which signs in and returns to the app; the panel becomes the
// launcher; "Start sharing" shows the invite; the helper page joins it and shows the screen's
// colour, while the panel is left out of the picture; chat goes both ways and shows in the
// panel's transcript; quitting asks first, and "End session and quit" ends the session on both
// sides before the app exits 0.
//   node panelApp.test.mjs <vantorel-server> <web root> <node_modules> <panel_test_host>
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, launchBrowser, startServer, waitFor } from '../../server/browser/harness.mjs';
import { startXvfb } from '../../server/browser/sessionParts.mjs';

const [serverBinary, webRoot, nodeModules, hostTool] = process.argv.slice(2);
if (!serverBinary || !webRoot || !nodeModules || !hostTool) {
  fail('usage: panelApp.test.mjs <server> <web root> <node_modules> <panel_test_host>');
}

const colour = { hex: '#1e78c8', rgb: [30, 120, 200] };
const grey = [128, 128, 128];
const tolerance = 20;
const near = (pixel, expected) => pixel.every((v, i) => Math.abs(v - expected[i]) <= tolerance);

// openbox with no key bindings, so that the app's global keys are free.
async function startOpenbox(display, dir) {
  const rc = join(dir, 'rc.xml');
  writeFileSync(rc, '<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc">'
    + '<focus><focusNew>yes</focusNew></focus><keyboard></keyboard></openbox_config>');
  const child = spawn('openbox', ['--config-file', rc], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await waitFor('openbox', () => {
    try {
      return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } })
        .toString().includes('window id');
    } catch {
      return false;
    }
  }, 20000);
  return {
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((r) => child.on('exit', r));
    },
  };
}

class PanelHost {
  constructor(display, serverUrl, home) {
    this.events = [];
    this.log = '';
    this.exit = null;
    const runtime = join(home, 'runtime');
    execFileSync('mkdir', ['-p', runtime]);
    chmodSync(runtime, 0o700);
    this.child = spawn(hostTool, [serverUrl], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: {
        ...process.env, DISPLAY: display, QT_QPA_PLATFORM: 'xcb', XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'), XDG_RUNTIME_DIR: runtime,
        DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      },
    });
    this.child.stderr.on('data', (d) => { this.log += d; });
    this.child.on('exit', (code, signal) => { this.exit = { code, signal }; });
    this.child.stdin.on('error', () => {});
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      try {
        this.events.push(JSON.parse(line));
      } catch {
        this.log += `unreadable line: ${line}\n`;
      }
    });
  }

  send(command) {
    if (this.exit) fail(`the app has exited (${JSON.stringify(this.exit)}):\n${this.log}`);
    this.child.stdin.write(`${JSON.stringify(command)}\n`);
  }

  // The newest event of `kind` that satisfies `test`.
  async event(what, kind, test = () => true, timeoutMs = 30000) {
    return waitFor(what, () => {
      if (this.exit && this.exit.code !== 0) fail(`the app exited (${JSON.stringify(this.exit)}):\n${this.log}`);
      return [...this.events].reverse().find((e) => e.event === kind && test(e));
    }, timeoutMs).catch((e) => fail(`${e.message}; the app's last events: ${JSON.stringify(this.events.slice(-8))}\n`
      + `its log:\n${this.log}`));
  }

  async stop() {
    if (this.exit) return;
    this.child.kill('SIGTERM');
    await waitFor('the app to stop', () => this.exit, 10000).catch(() => this.child.kill('SIGKILL'));
  }
}

let xvfb;
let openbox;
let server;
let browser;
let host;
const home = mkdtempSync(join(tmpdir(), 'vantorel-panel-'));
try {
  xvfb = await startXvfb(1280, 720);
  xvfb.paint(colour.hex);
  openbox = await startOpenbox(xvfb.display, home);
  server = await startServer(serverBinary, webRoot);
  browser = await launchBrowser(nodeModules);
  const started = Date.now();
  host = new PanelHost(xvfb.display, server.url, home);

  await host.event('the welcome screen', 'page', (e) => e.page === 'welcome' && e.width === 400 && e.height === 240);

  // Sign in: the app hands the sign-in page over; the browser signs in and goes back to the app.
  host.send({ click: 'signIn' });
  const { url: signInUrl } = await host.event('the sign-in page', 'browser');
  const signIn = await browser.newPage();
  await signIn.goto(signInUrl);
  await signIn.fill('#email', 'host@example.com');
  await Promise.all([signIn.waitForURL(/127\.0\.0\.1:\d+\/callback/, { timeout: 20000 }), signIn.click('button[type=submit]')]);
  const launcher = await host.event('the launcher', 'page', (e) => e.page === 'expanded' && e.width === 460);
  console.log(`signed in; launcher ${launcher.width}x${launcher.height}`);
  await signIn.close();

  host.send({ click: 'start' });
  const { url: invite } = await host.event('the invite', 'invite');
  const panel = await host.event('the session layout', 'page', (e) => e.page === 'expanded' && e.height === 560);
  console.log(`invite after ${Date.now() - started} ms from launch: ${invite}`);

  // The helper joins and sees the screen; the panel is left out (grey). The pointer sits in the
  // middle of the screen and is drawn: look near the panel's top left corner instead.
  const inside = [(panel.x + 30) / 1280, (panel.y + 30) / 720];
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(invite);
  const sample = () => page.evaluate(([px, py]) => {
    const c = document.getElementById('canvas');
    if (!c || !c.width) return null;
    const context = c.getContext('2d');
    const at = (x, y) => [...context.getImageData(Math.floor(c.width * x), Math.floor(c.height * y), 1, 1).data.slice(0, 3)];
    return { corner: at(0.05, 0.05), panel: at(px, py) };
  }, inside);
  let seen = null;
  await waitFor('the helper page to show the screen with the panel left out', async () => {
    seen = await sample();
    return seen && near(seen.corner, colour.rgb) && near(seen.panel, grey);
  }, 30000).catch((e) => fail(`${e.message}; the canvas shows ${JSON.stringify(seen)}`));
  console.log(`helper page shows ${seen.corner.join(',')} around a grey panel ${seen.panel.join(',')}`);
  await host.event('the helper in the status line', 'status', (e) => e.text === 'Sharing · Helper connected');

  // Chat both ways.
  await page.fill('#draft', 'Hello from the helper');
  await page.press('#draft', 'Enter');
  await host.event('the helper\'s message in the transcript', 'transcript', (e) => e.text.includes('Hello from the helper'));
  host.send({ type: 'Hello from the panel' });
  host.send({ click: 'send' });
  await page.waitForSelector('#messages li.host >> text=Hello from the panel', { timeout: 20000 });
  await host.event('the host\'s message in the transcript', 'transcript', (e) => e.text.includes('Hello from the panel'));

  // Quit asks; Cancel keeps the session; "End session and quit" ends it on both sides.
  host.send({ click: 'quit' });
  await host.event('the quit confirmation', 'confirmation');
  host.send({ click: 'cancelQuit' });
  await new Promise((r) => setTimeout(r, 500));
  if (host.exit) fail('Cancel quit the app');
  host.send({ click: 'quit' });
  await waitFor('the second confirmation', () => host.events.filter((e) => e.event === 'confirmation').length >= 2, 20000);
  host.send({ click: 'endAndQuit' });
  const exit = await host.event('the app to exit', 'exit', () => true, 30000)
    .catch((e) => fail(`${e.message}; the app's log:\n${host.log}\nits events: ${JSON.stringify(host.events.slice(-5))}`));
  await waitFor('the process to end', () => host.exit, 10000);
  if (exit.code !== 0 || host.exit.code !== 0) fail(`the app exited with ${JSON.stringify(host.exit)}:\n${host.log}`);
  await page.waitForSelector('#overlay', { state: 'visible', timeout: 20000 });
  console.log(`page shows: ${await page.textContent('#overlayText')}`);
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);
  console.log('panel app end to end: ok');
} finally {
  if (host) await host.stop();
  if (browser) await browser.close();
  if (server) await server.stop();
  if (openbox) await openbox.stop();
  if (xvfb) await xvfb.stop();
  rmSync(home, { recursive: true, force: true });
}
