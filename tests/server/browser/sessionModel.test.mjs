// A whole session through the application model, end to end: model_test_host runs HostRuntime
// (X11 capture of a private Xvfb painted in a known colour, the x264 encoder, AppModel) against
// the server through a TCP proxy; the helper page in headless Chromium joins from the invite.
// Checked: the device token reaches the model's store from standard input only; the invite
// shows only once sharing runs; the page shows the Xvfb's colour; chat goes both ways; cutting
// every connection of the proxy once makes the model report the loss, reconnect and share again,
// and a colour painted afterwards reaches the page; remote control through the whole path (the
// Xvfb has two monitors and the host shares the second: the page asks, the model's question is
// denied and then allowed, the page's click and Shift+A reach an X client on the second monitor
// through XTest at the right place and as 'A'; nothing the page sends reaches the X client before
// the grant, after the host's stop, after Ctrl+Alt+X pressed on the host's X server, or after
// the page reconnects, each shown by a granted click that is the first thing the X client sees
// afterwards; a Shift held when control ends is released on the host); the host's end ends the
// session on both sides and the host exits 0.
// Printed, not asserted: create() to the first decoded frame on the page, and the cut to the
// first frame decoded after it, both on the wall clock (host and page share it).
//   node sessionModel.test.mjs <vantorel-server> <web root> <node_modules> <model_test_host>
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deviceToken, launchBrowser, waitFor as waitEvery, fail } from './harness.mjs';
import { ModelHostProcess, TcpProxy, startServer, startXvfb } from './sessionParts.mjs';
import { colourTolerance } from './helperFlow.mjs';

const [serverBinary, webRoot, nodeModules, hostTool] = process.argv.slice(2);
if (!serverBinary || !webRoot || !nodeModules || !hostTool) {
  fail('usage: sessionModel.test.mjs <server> <web root> <node_modules> <model_test_host>');
}

// The stream describes its colours (BT.601 coefficients, limited range), so the page draws
// them back within the helper page's tolerance: (30,120,200) shows as (31,120,198).
const tolerance = colourTolerance;
// Every wait here looks again after 10 ms (each look is one page evaluation or a scan of the
// host's lines), so that a step is taken soon after what it waits for.
const waitFor = (what, predicate, timeoutMs, stepMs = 10) => waitEvery(what, predicate, timeoutMs, stepMs);
const first = { name: 'blue', hex: '#1e78c8', rgb: [30, 120, 200] };
const second = { name: 'orange', hex: '#c8501e', rgb: [200, 80, 30] };
const email = 'host@example.com';
const [monitorWidth, monitorHeight] = [640, 360];

function near(pixel, expected) {
  return pixel.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// Runs in the page before its scripts: stamps every decoded frame with the wall clock.
function decodeClock() {
  window.__decoded = { first: null, times: [] };
  const Decoder = window.VideoDecoder;
  if (!Decoder) return;
  window.VideoDecoder = class extends Decoder {
    constructor(init) {
      const output = init.output;
      super({
        ...init,
        output: (frame) => {
          const now = Date.now();
          const record = window.__decoded;
          if (record.first === null) record.first = now;
          record.times.push(now);
          if (record.times.length > 20000) record.times.splice(0, 10000);
          output(frame);
        },
      });
    }
  };
}

let xvfb;
let xev;
let proxy;
let server;
let browser;
let host;
let dataHome;
let token;
try {
  // Two monitors side by side; the host shares the second.
  xvfb = await startXvfb(2 * monitorWidth, monitorHeight);
  for (const [name, x, primary] of [['LEFT', 0, 'screen'], ['RIGHT', monitorWidth, 'none']]) {
    execFileSync('xrandr', ['--display', xvfb.display, '--setmonitor', name,
      `${monitorWidth}/169x${monitorHeight}/95+${x}+0`, primary], { timeout: 10000 });
  }
  xvfb.paint(first.hex);
  proxy = new TcpProxy();
  await proxy.listen();
  // The host knows the server only through the proxy; the page talks to the server directly.
  const hostServer = `http://127.0.0.1:${proxy.port}`;
  // The page asks for control five times within a few seconds (three at once by default).
  server = await startServer(serverBinary, webRoot, hostServer, ['--control-request-burst', '5']);
  proxy.targetPort = server.port;
  token = await deviceToken(server.url, email);
  dataHome = mkdtempSync(join(tmpdir(), 'vantorel-data-'));

  // The browser is up before the session starts, so that the first-frame time is the session's.
  browser = await launchBrowser(nodeModules);
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.addInitScript(decodeClock);
  const state = () => page.evaluate(() => window.vantorel && window.vantorel.state);
  // Four points halfway between the centre and the corners: the X pointer sits in the centre
  // of the screen, and the capture draws it.
  const points = () => page.evaluate(() => {
    const c = document.getElementById('canvas');
    if (!c.width) return null;
    const context = c.getContext('2d');
    return [[1, 1], [3, 1], [1, 3], [3, 3]].map(([x, y]) => [
      ...context.getImageData((c.width * x) >> 2, (c.height * y) >> 2, 1, 1).data.slice(0, 3)]);
  });
  let lastPixels = null;
  const showColour = (colour, timeoutMs) => waitFor(`the canvas to show ${colour.name}`, async () => {
    lastPixels = await points();
    return lastPixels && lastPixels.every((p) => near(p, colour.rgb)) ? lastPixels[0] : null;
  }, timeoutMs).catch(async (error) => {
    const seen = await page.evaluate(() => ({ state: window.vantorel.state, video: window.vantorel.video }));
    fail(`${error.message}; the canvas shows ${JSON.stringify(lastPixels)}, the page: ${JSON.stringify(seen)}`);
  });

  // Sign-in: the token goes in on standard input and into the model's token store.
  host = new ModelHostProcess(hostTool, hostServer, xvfb.display, dataHome, 2);
  host.giveToken(token);
  const account = await host.waitForLine('the account', (l) => l.event === 'account', 60000);
  if (account.line.email !== email) fail(`signed in as ${account.line.email}`);
  const storeDir = join(dataHome, 'io.vantorel.desktop.credentials');
  const stored = readdirSync(storeDir);
  if (stored.length !== 1 || readFileSync(join(storeDir, stored[0]), 'utf8').trim() !== token) {
    fail(`the token store holds ${JSON.stringify(stored)}, not the token given`);
  }

  // The invite shows only once sharing runs.
  const created = await host.waitForLine('create()', (l) => l.event === 'create', 30000);
  const invite = await host.waitForLine('the invite', (l) => l.event === 'invite', 90000);
  const before = host.lines.slice(0, invite.index);
  const statusesBefore = before.filter((l) => l.event === 'status');
  if (statusesBefore.some((l) => l.inviteShown && !l.sharing)) fail('the invite showed before sharing ran');
  if (!statusesBefore.some((l) => l.invitePending && !l.inviteShown && !l.sharing)) {
    fail(`the model never held the invite back before sharing: ${JSON.stringify(statusesBefore)}`);
  }
  if (!invite.line.sharing || invite.line.status !== 'Sharing') fail(`invite shown with ${JSON.stringify(invite.line)}`);
  const lastStatus = statusesBefore[statusesBefore.length - 1];
  if (!lastStatus.sharing || !lastStatus.inviteShown || lastStatus.text !== 'Sharing') {
    fail(`the status beside the invite: ${JSON.stringify(lastStatus)}`);
  }
  const inviteUrl = new URL(invite.line.url);
  if (inviteUrl.origin !== hostServer || inviteUrl.pathname !== '/assist' || !inviteUrl.hash.includes('token=')) {
    fail(`invite ${inviteUrl.origin}${inviteUrl.pathname}`);
  }

  // The helper joins (directly, not through the proxy) and sees the Xvfb's colour.
  const pageUrl = new URL(inviteUrl.href);
  pageUrl.host = new URL(server.url).host;
  const openedAt = Date.now();
  await page.goto(pageUrl.href);
  const firstPixel = await showColour(first, 60000);
  console.log(`canvas shows ${first.name} ${first.rgb.join(',')} as ${firstPixel.join(',')}`);
  const firstDecoded = await page.evaluate(() => window.__decoded.first);
  if (!firstDecoded) fail('no decoded frame was stamped');
  await waitFor('the page to be connected', async () => (await state()) === 'connected', 20000);

  // Chat both ways.
  host.send({ text: 'Hello from the model' });
  const sendLine = await host.waitForLine('the host to take the draft', (l) => l.event === 'send', 10000);
  if (!sendLine.line.accepted) fail('the model did not take the chat draft');
  await page.waitForSelector('#messages li.host >> text=Hello from the model', { timeout: 20000 });
  await host.waitForLine('the host\'s own message back from the server',
    (l) => l.event === 'message' && l.sender === 'host' && l.text === 'Hello from the model', 20000);
  await page.fill('#draft', 'Hello from the helper');
  await page.press('#draft', 'Enter');
  const fromHelper = await host.waitForLine('the helper\'s message at the host',
    (l) => l.event === 'message' && l.sender === 'helper', 20000);
  if (fromHelper.line.text !== 'Hello from the helper' || fromHelper.line.kind !== 'text') {
    fail(`the helper's message arrived as ${JSON.stringify(fromHelper.line)}`);
  }

  // The helper draws: the model's overlay on the host's Xvfb is in the video the page gets, at
  // the same place (yellow where the stroke is, not grey and not the blue below), and "Clear"
  // takes it away again.
  await page.waitForSelector('#draw:not([hidden])', { timeout: 20000 });
  const videoAt = (fx, fy) => page.evaluate(([x, y]) => {
    const c = document.getElementById('canvas');
    return [...c.getContext('2d').getImageData(Math.round(x * (c.width - 1)), Math.round(y * (c.height - 1)), 1, 1)
      .data.slice(0, 3)];
  }, [fx, fy]);
  const ink = await page.evaluate(() => {
    const r = document.getElementById('ink').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  await page.keyboard.down('Shift');
  await page.mouse.move(ink.x + 0.2 * ink.width, ink.y + 0.75 * ink.height);
  await page.mouse.down();
  await page.mouse.move(ink.x + 0.8 * ink.width, ink.y + 0.75 * ink.height, { steps: 12 });
  await page.keyboard.up('Shift');
  let strokePixel;
  await waitFor('the host\'s overlay stroke in the video', async () => {
    strokePixel = await videoAt(0.5, 0.75);
    return strokePixel[0] > 150 && strokePixel[1] > 120;
  }, 20000).catch(() => fail(`the video shows ${strokePixel} where the stroke is`));
  await page.mouse.up();
  console.log(`the host's overlay stroke shows in the video as ${strokePixel.join(',')}`);
  if (!near(await videoAt(0.5, 0.6), first.rgb)) fail('the video is not blue beside the stroke');
  await page.click('#clearInk');
  await waitFor('the stroke to leave the video', async () => near(await videoAt(0.5, 0.75), first.rgb), 20000);

  // The network goes away once: every connection through the proxy is dropped.
  const acceptedBefore = proxy.accepted;
  const linesBefore = host.lines.length;
  const cutAt = Date.now();
  const dropped = proxy.cut();
  if (dropped === 0) fail('no connection went through the proxy');
  const lost = await host.waitForLine('the model to report the lost connection',
    (l) => l.event === 'status' && /Reconnecting/.test(l.text), 30000, linesBefore);
  if (lost.line.sharing || lost.line.connected || !lost.line.inviteShown) {
    fail(`while reconnecting: ${JSON.stringify(lost.line)}`);
  }
  await waitFor('the page to see the host gone', async () => (await state()) !== 'connected', 20000, 50);
  const back = await host.waitForLine('the model to share again',
    (l) => l.event === 'status' && l.sharing && l.connected, 90000, lost.index);
  if (back.line.text !== 'Sharing' || !back.line.inviteShown) fail(`after reconnecting: ${JSON.stringify(back.line)}`);
  if (proxy.accepted <= acceptedBefore) fail('the host did not connect again through the proxy');
  if (host.lines.slice(linesBefore).some((l) => l.event === 'invite' || l.event === 'error')) {
    fail(`the reconnection changed the invite or showed an error: ${JSON.stringify(host.lines.slice(linesBefore))}`);
  }

  // Video resumes: a colour painted after the reconnection reaches the page.
  xvfb.paint(second.hex);
  const secondPixel = await showColour(second, 60000);
  console.log(`canvas shows ${second.name} ${second.rgb.join(',')} as ${secondPixel.join(',')}`);
  await waitFor('the page to be connected again', async () => (await state()) === 'connected', 20000);
  const times = await page.evaluate(() => window.__decoded.times.slice());
  // The first frame after the cut that follows a pause: frames still queued at the server may
  // come in the first moments after the cut, and the host waits 2 s before reconnecting.
  const resumedIndex = times.findIndex((t, i) => t > cutAt && i > 0 && t - times[i - 1] >= 1000);
  if (resumedIndex < 0) fail('the page decoded frames all through the cut: the video never stopped');
  const resumedAt = times[resumedIndex];

  // Chat works on the new connection.
  await page.fill('#draft', 'Still here');
  await page.press('#draft', 'Enter');
  await host.waitForLine('the helper\'s message after the reconnection',
    (l) => l.event === 'message' && l.sender === 'helper' && l.text === 'Still here', 20000, lost.index);

  // Remote control, after the reconnection (the new control channel starts without a grant). An
  // X client (xev) on the host's second monitor reports the clicks and keys that reach it.
  xev = spawn('xev', ['-display', xvfb.display, '-geometry', `300x200+${monitorWidth + 200}+100`,
    '-event', 'button', '-event', 'keyboard'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let xevOut = '';
  xev.stdout.on('data', (d) => { xevOut += d; });
  // xev's reports so far, one per event: what it was, where (root coordinates), which button or key.
  const xevEvents = () => xevOut.split('\n\n').map((block) => {
    const kind = block.match(/^(ButtonPress|ButtonRelease|KeyPress|KeyRelease) event/m);
    if (!kind) return null;
    const root = block.match(/root:\((-?\d+),(-?\d+)\)/);
    const button = block.match(/button (\d+)/);
    const key = block.match(/keysym 0x[0-9a-f]+, (\w+)\)/);
    return { kind: kind[1], x: root ? Number(root[1]) : null, y: root ? Number(root[2]) : null,
      button: button ? Number(button[1]) : null, key: key ? key[1] : null };
  }).filter(Boolean);
  await waitFor('the X client\'s window', () => {
    try {
      execFileSync('xwininfo', ['-display', xvfb.display, '-name', 'Event Tester'], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  }, 20000);
  const controlState = () => page.evaluate(() => window.vantorel.control.state);
  const pictureBox = () => page.evaluate(() => {
    const r = document.getElementById('ink').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  // A click of the page at (x, y) of the shared 640x360 monitor.
  const clickAt = async (x, y) => {
    const box = await pictureBox();
    await page.mouse.click(box.x + (x / (monitorWidth - 1)) * box.width, box.y + (y / (monitorHeight - 1)) * box.height);
  };
  // What the helper tries while it must not reach the host: a click on the X client and a key.
  const forbidden = async () => {
    await clickAt(300, 150);
    await page.keyboard.press('KeyB');
  };
  // The page asks, the model asks its person, who allows.
  const grant = async () => {
    await waitFor('the page to offer control', async () => page.isVisible('#requestControl'), 20000);
    const from = host.lines.length;
    await page.click('#requestControl');
    await host.waitForLine('the model to ask', (l) => l.event === 'control' && l.state === 'asked', 20000, from);
    host.send({ control: 'allow' });
    await waitFor('the page to be granted', async () => (await controlState()) === 'granted', 20000);
  };
  // After `mark` (an index into xevEvents()), the first button or key the X client sees is the
  // granted click at (x, y) of the monitor, which comes after everything forbidden: so nothing
  // forbidden reached it. The hot key's own Ctrl and Alt (pressed on the host) are not the helper's.
  const expectMarker = async (mark, x, y, what) => {
    await clickAt(x, y);
    const fromHelper = () => xevEvents().slice(mark).filter((e) => !/^(Control|Alt)_/.test(e.key || ''));
    await waitFor(`the granted click ${what}`, () => fromHelper().some((e) => e.kind === 'ButtonPress'), 20000)
      .catch(() => fail(`${what}: xev saw ${JSON.stringify(xevEvents().slice(mark))}`));
    const first = fromHelper()[0];
    if (first.kind !== 'ButtonPress' || first.button !== 1 || Math.abs(first.x - (monitorWidth + x)) > 2
        || Math.abs(first.y - y) > 2) {
      fail(`${what}: the X client saw first ${JSON.stringify(first)}, not the click at ${monitorWidth + x},${y}: `
        + `${JSON.stringify(fromHelper())}`);
    }
  };

  // Before the grant: neither while control is only offered, nor while the model asks, nor
  // after the no.
  let mark = xevEvents().length;
  await waitFor('the page to offer control', async () => page.isVisible('#requestControl'), 20000);
  await forbidden();
  let linesAt = host.lines.length;
  await page.click('#requestControl');
  await host.waitForLine('the model to ask', (l) => l.event === 'control' && l.state === 'asked', 20000, linesAt);
  await forbidden();
  host.send({ control: 'deny' });
  await waitFor('the page to hear the no', async () => (await page.textContent('#controlMessage')) === 'The host declined.', 20000);
  await forbidden();
  await grant();
  // (350, 200) of the second monitor: (150, 100) in the X client's window.
  await expectMarker(mark, 350, 200, 'after the forbidden input before the grant');
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Shift');
  await waitFor('Shift+A at the X client as A', () => xevEvents().some((e) => e.kind === 'KeyPress' && e.key === 'A'), 20000)
    .catch(() => fail(`xev saw: ${xevOut}`));
  console.log('remote control: the page\'s click reached the X client on the second monitor at '
    + `${monitorWidth + 350},200, Shift+A as A`);

  // A chord held when control ends: Shift goes down on the host, the host stops control, and
  // the host's X server sees Shift go up again (the page's own release comes too late to pass).
  mark = xevEvents().length;
  await page.keyboard.down('Shift');
  await waitFor('Shift down at the X client', () => xevEvents().slice(mark).some((e) => e.kind === 'KeyPress' && e.key === 'Shift_L'), 20000)
    .catch(() => fail(`xev saw: ${JSON.stringify(xevEvents().slice(mark))}`));
  linesAt = host.lines.length;
  host.send({ control: 'stop' });
  await host.waitForLine('the model to stop', (l) => l.event === 'control' && l.state === 'off', 20000, linesAt);
  await waitFor('Shift released on the host when control ended', () => xevEvents().slice(mark)
    .some((e) => e.kind === 'KeyRelease' && e.key === 'Shift_L'), 20000)
    .catch(() => fail(`held Shift: xev saw ${JSON.stringify(xevEvents().slice(mark))}`));
  await waitFor('the page to lose control', async () => (await controlState()) === 'available', 20000);
  await page.keyboard.up('Shift');

  // After Stop.
  mark = xevEvents().length;
  await forbidden();
  await grant();
  await expectMarker(mark, 400, 250, 'after Stop');

  // After the hot key, pressed on the host's X server.
  linesAt = host.lines.length;
  execFileSync('xdotool', ['key', 'ctrl+alt+x'], { env: { ...process.env, DISPLAY: xvfb.display }, timeout: 10000 });
  await host.waitForLine('the hot key at the model', (l) => l.event === 'hotKey', 20000, linesAt);
  await host.waitForLine('the hot key to stop control', (l) => l.event === 'control' && l.state === 'off', 20000, linesAt);
  // At once, while the page may still believe it has control, and once it knows it has not.
  mark = xevEvents().length;
  await forbidden();
  await waitFor('the page to lose control after the hot key', async () => (await controlState()) === 'available', 20000);
  await forbidden();
  await grant();
  await expectMarker(mark, 250, 150, 'after the hot key');

  // After the helper's page reconnects (a reload while control is on): control ends with the
  // old socket, and the new page starts without it.
  linesAt = host.lines.length;
  await page.reload();
  await host.waitForLine('control to end with the helper\'s socket', (l) => l.event === 'control' && l.state === 'off', 20000, linesAt);
  await waitFor('the page to be connected after the reload', async () => (await state()) === 'connected', 20000);
  await waitFor('the page to draw again', async () => page.evaluate(() => window.vantorel.video.drawn > 0), 20000);
  mark = xevEvents().length;
  await forbidden();
  await grant();
  await expectMarker(mark, 200, 300, 'after the page reconnected');
  console.log('remote control: nothing reached the X client before the grant, after Stop, after Ctrl+Alt+X or '
    + 'after the page reconnected; a held Shift was released when control ended');
  linesAt = host.lines.length;
  host.send({ control: 'stop' });
  await host.waitForLine('the model to stop', (l) => l.event === 'control' && l.state === 'off', 20000, linesAt);
  await waitFor('the page to lose control', async () => (await controlState()) === 'available', 20000);
  xev.kill();

  // The host ends the session: both sides see the end, the host exits 0.
  host.send({ end: true });
  const ended = await host.waitForLine('the host to end the session', (l) => l.event === 'ended', 60000);
  if (!ended.line.requested || !ended.line.confirmed || ended.line.active || ended.line.status !== 'Session ended') {
    fail(`ended as ${JSON.stringify(ended.line)}`);
  }
  await waitFor('the page to show the end', async () => (await state()) === 'ended', 20000);
  if (await page.isHidden('#overlay')) fail('no end notice on the page');
  console.log(`page shows: ${await page.textContent('#overlayText')}`);
  await waitFor('the host to exit', () => host.exit, 60000);
  if (host.exit.code !== 0) fail(`the host exited with ${JSON.stringify(host.exit)}:\n${host.log}`);
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);
  if (host.output.includes(token) || host.log.includes(token) || server.log().includes(token)) {
    fail('the device token shows in an output or log');
  }

  console.log(`measured: create() to the first decoded frame on the page ${firstDecoded - created.line.at} ms `
    + `(create() to the invite ${invite.line.at - created.line.at} ms, page opened to first frame `
    + `${firstDecoded - openedAt} ms)`);
  console.log(`measured: connection cut to video resuming on the page ${resumedAt - cutAt} ms `
    + `(model reported the loss after ${lost.line.at - cutAt} ms, sharing again after ${back.line.at - cutAt} ms)`);
  console.log('session through the model end-to-end: passed');
} catch (error) {
  console.error(error.stack || String(error));
  if (host) {
    const shown = host.lines.map((l) => JSON.stringify(l).slice(0, 300));
    console.error(`--- host lines ---\n${shown.join('\n')}\n--- host log ---\n${host.log}`);
  }
  if (server) console.error(`--- server log ---\n${server.log()}`);
  process.exitCode = 1;
} finally {
  if (xev && xev.exitCode === null) xev.kill();
  if (browser) await browser.close();
  if (host) await host.stop();
  if (proxy) await proxy.close();
  if (server) await server.stop();
  if (xvfb) await xvfb.stop();
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
}
