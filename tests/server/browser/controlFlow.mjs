// The remote-control extension seen from the helper's page, against the real
// server and a scripted host: a host socket (the `ws` client) that declares "control" and the
// pointer extension, shares one H.264 key frame made by ffmpeg, records what reaches it, and
// grants or denies as the test says. Checked: the controls for each state the server
// announces (available, requested, declined, granted, ended), axe-core while granted, the
// events a granted page sends for a click, a drag, wheel turns and a key chord (with the page
// not acting on the keys), keys and buttons released on blur and before "controlRelease", at
// most 60 messages a second of at most 32 events, no pointer extension messages meanwhile,
// and nothing sent once control ended. It uses calls both Playwright (Chromium) and Puppeteer
// (Firefox) pages have, apart from the wheel, whose call differs.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fail, waitFor } from './harness.mjs';
import { saveScreenshot } from './helperFlow.mjs';
import { expectAccessible } from './pageChecks.mjs';

// The page's key list (server/web/keys.js) and the table of core/wire/KeyCodes.cpp name the
// same keys.
export async function expectSameKeyTables(webRoot) {
  const table = readFileSync(join(webRoot, '..', '..', 'core', 'wire', 'KeyCodes.cpp'), 'utf8');
  const carried = [...table.matchAll(/\{"(\w+)", KEY_\w+\}/g)].map((m) => m[1]).sort();
  const text = readFileSync(join(webRoot, 'keys.js'), 'utf8');
  const { keyCodes } = await import(`data:text/javascript;charset=utf-8,${encodeURIComponent(text)}`);
  const page = [...keyCodes].sort();
  if (carried.length < 100 || JSON.stringify(carried) !== JSON.stringify(page)) {
    const missing = carried.filter((c) => !keyCodes.has(c));
    const extra = page.filter((c) => !carried.includes(c));
    fail(`keys.js and KeyCodes.cpp differ: missing ${missing.join(', ')}; extra ${extra.join(', ')}`);
  }
  console.log(`the page's key table has the ${page.length} keys of KeyCodes.cpp`);
}

// One 640x360 key frame in Annex B (SPS, PPS, IDR) for the picture.
function keyFrame() {
  return execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=0x2a5caa:s=640x360', '-frames:v', '1',
    '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-bsf:v', 'h264_mp4toannexb', '-f', 'h264', '-']);
}

class ScriptedHost {
  constructor(WebSocket, serverUrl, credentials) {
    this.WebSocket = WebSocket;
    this.base = serverUrl.replace(/^http/, 'ws');
    this.credentials = credentials;
    this.received = [];  // every JSON message on the control channel
    this.snapshot = null;
    this.frame = keyFrame();
    this.generation = null;
  }

  open(channel, auth) {
    const socket = new this.WebSocket(`${this.base}/ws/${this.credentials.roomId}/host/${channel}`);
    return new Promise((resolveOpen, reject) => {
      socket.on('error', reject);
      socket.on('open', () => {
        socket.send(JSON.stringify({ type: 'auth', token: this.credentials.hostToken, clientId: 'scripted-host', ...auth }));
        resolveOpen(socket);
      });
    });
  }

  async start() {
    this.control = await this.open('control', { control: 1, pointer: 1 });
    this.control.on('message', (data) => {
      const message = JSON.parse(String(data));
      this.received.push(message);
      if (message.type === 'snapshot') {
        this.snapshot = message;
        // A new subscription starts at a key frame; this host only ever sends that one.
        if (Number.isInteger(message.helperVideoGeneration) && message.helperVideoGeneration !== this.generation && this.video) {
          this.generation = message.helperVideoGeneration;
          this.video.send(this.frame);
        }
      }
    });
    await waitFor('the scripted host\'s snapshot', () => this.snapshot, 10000);
    this.video = await this.open('video', {});
    await new Promise((r) => this.video.once('message', r));  // "ready"
    this.state(false);
  }

  // "state": sharing, with the grant or without it.
  state(control) {
    this.control.send(JSON.stringify({ type: 'state', sharing: true, systemAudio: false, microphone: false, control }));
  }

  since(index, type) {
    return this.received.slice(index).filter((m) => !type || m.type === type);
  }

  inputEvents(index) {
    return this.since(index, 'input').flatMap((m) => m.events);
  }

  // Ends the session (the rest of the suite counts the server's rooms) and closes the sockets.
  async end() {
    if (this.control && this.control.readyState === this.WebSocket.OPEN) {
      const closed = new Promise((r) => this.control.once('close', r));
      this.control.send(JSON.stringify({ type: 'end' }));
      await Promise.race([closed, new Promise((r) => setTimeout(r, 10000))]);
    }
    this.video?.close();
    this.control?.close();
  }
}

const near = (a, b) => Math.abs(a - b) <= 0.01;
const controlView = (page) => page.evaluate(() => {
  const shown = (id) => { const e = document.getElementById(id); return !e.hidden && e.getClientRects().length > 0; };
  return {
    request: shown('requestControl'), waiting: shown('controlWaiting'), withdraw: shown('withdrawControl'),
    active: shown('controlActive'), stop: shown('stopControl'), note: shown('controlNote'),
    message: document.getElementById('controlMessage').textContent,
    announced: document.getElementById('announcer').textContent,
    state: window.vantorel.control.state,
  };
});

async function expectView(page, what, expected) {
  let last;
  await waitFor(`the controls ${what}`, async () => {
    last = await controlView(page);
    return Object.entries(expected).every(([k, v]) => last[k] === v);
  }, 10000).catch(() => fail(`the controls ${what}: ${JSON.stringify(last)}, expected ${JSON.stringify(expected)}`));
  return last;
}

const pictureBox = (page) => page.evaluate(() => {
  const r = document.getElementById('ink').getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});
const at = (box, fx, fy) => [box.x + fx * box.width, box.y + fy * box.height];

// The events of kind `kind` received since `index`, as compact texts ("button 1 down", "key KeyA up").
function described(host, index) {
  return host.inputEvents(index).filter((e) => e.kind !== 'move')
    .map((e) => (e.kind === 'key' ? `key ${e.code} ${e.down ? 'down' : 'up'}`
      : e.kind === 'button' ? `button ${e.button} ${e.down ? 'down' : 'up'}` : `wheel ${e.dx} ${e.dy}`));
}

async function expectEvents(host, index, expected, what) {
  let seen;
  await waitFor(`the host to receive ${what}`, () => {
    seen = described(host, index);
    return seen.length >= expected.length;
  }, 10000).catch(() => fail(`${what}: the host received ${JSON.stringify(seen)}, expected ${JSON.stringify(expected)}`));
  if (JSON.stringify(seen) !== JSON.stringify(expected)) fail(`${what}: the host received ${JSON.stringify(seen)}, expected ${JSON.stringify(expected)}`);
}

// `page`: a fresh page of about 1280x800 CSS pixels; it is closed at the end.
export async function expectRemoteControl(page, serverUrl, token, nodeModules) {
  const wheel = (dx, dy) => (typeof page.setViewportSize === 'function'
    ? page.mouse.wheel(dx, dy) : page.mouse.wheel({ deltaX: dx, deltaY: dy }));
  const require = createRequire(join(resolve(nodeModules), 'ws', 'package.json'));
  const WebSocket = require('ws');
  const reply = await fetch(`${serverUrl}/api/sessions`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
  if (reply.status !== 201) fail(`the session request answered ${reply.status}`);
  const credentials = await reply.json();
  const host = new ScriptedHost(WebSocket, serverUrl, credentials);
  try {
    await host.start();
    await page.goto(`${serverUrl}/assist#room=${credentials.roomId}&token=${credentials.helperToken}`);
    await waitFor('the page to draw the scripted host\'s picture', () => page.evaluate(() => window.vantorel.video.drawn > 0), 20000);
    let box = await pictureBox(page);

    // Available: only "Request control", reachable by the keyboard.
    await expectView(page, 'while available', { request: true, waiting: false, withdraw: false, active: false, stop: false, note: false });
    await saveScreenshot(page, 'control-available');
    await page.focus('#requestControl');
    let mark = host.received.length;
    await page.keyboard.press('Enter');
    await waitFor('the host to be asked', () => host.since(mark, 'controlRequest').length === 1, 10000);
    await expectView(page, 'while the host is asked', { request: false, waiting: true, withdraw: true, active: false, stop: false });
    if (await page.evaluate(() => document.activeElement.id) !== 'withdrawControl') fail('the focus did not go on to "Withdraw request"');
    await saveScreenshot(page, 'control-requested');

    // Declined: said briefly, and asking again is possible.
    host.state(false);
    const declined = await expectView(page, 'after the host declined', { request: true, waiting: false, message: 'The host declined.' });
    if (declined.announced !== 'The host declined.') fail(`the decline is announced as "${declined.announced}"`);
    await saveScreenshot(page, 'control-declined');

    // Withdrawn: the host's question ends, and nothing is said about declining.
    await page.click('#requestControl');
    await expectView(page, 'asked again', { waiting: true });
    mark = host.received.length;
    await page.click('#withdrawControl');
    await waitFor('the host to hear the request withdrawn', () => host.since(mark, 'controlEnd').some((m) => m.reason === 'released'), 10000);
    const withdrawn = await expectView(page, 'after withdrawing', { request: true, waiting: false });
    if (withdrawn.message !== '') fail(`a withdrawn request shows "${withdrawn.message}"`);

    // Granted: the indicator, "Stop control" and the note; the picture takes the keys.
    await page.click('#requestControl');
    await expectView(page, 'asked a third time', { waiting: true });
    host.state(true);
    const granted = await expectView(page, 'while granted', { request: false, waiting: false, active: true, stop: true, note: true });
    if (granted.announced !== "You control the host's computer") fail(`the grant is announced as "${granted.announced}"`);
    const texts = await page.evaluate(() => [document.getElementById('controlActive').textContent, document.getElementById('controlNote').textContent]);
    if (texts[0] !== "You control the host's computer" || !/Ctrl\+W, Ctrl\+T, Ctrl\+N/.test(texts[1])) fail(`granted texts: ${JSON.stringify(texts)}`);
    await waitFor('the server to confirm the grant to the host', () => host.snapshot.control === true, 10000);
    // The note takes a line above the picture, which fits itself into what is left.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    box = await pictureBox(page);

    // A click: the pointer goes there, the primary button goes down and up there.
    const pointerBefore = host.since(0, 'pointer').length;
    mark = host.received.length;
    await page.mouse.click(...at(box, 0.25, 0.5));
    await expectEvents(host, mark, ['button 1 down', 'button 1 up'], 'a click');
    const click = host.inputEvents(mark).filter((e) => e.kind === 'button');
    if (!click.every((e) => near(e.x, 0.25) && near(e.y, 0.5))) fail(`the click lands at ${JSON.stringify(click)}`);
    await saveScreenshot(page, 'control-granted');
    await expectAccessible(page, nodeModules, 'while in control');

    // A drag, with the secondary button, out of the picture: down at its start, moves, up at its end.
    mark = host.received.length;
    await page.mouse.move(...at(box, 0.1, 0.1));
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(...at(box, 0.6, 0.7), { steps: 20 });
    await page.mouse.up({ button: 'right' });
    await expectEvents(host, mark, ['button 3 down', 'button 3 up'], 'a drag');
    const drag = host.inputEvents(mark);
    const downAt = drag.findIndex((e) => e.kind === 'button' && e.down);
    const moves = drag.slice(downAt).filter((e) => e.kind === 'move');
    const up = drag.find((e) => e.kind === 'button' && !e.down);
    if (!near(drag[downAt].x, 0.1) || !near(drag[downAt].y, 0.1) || moves.length < 2 || !near(up.x, 0.6) || !near(up.y, 0.7)) {
      fail(`the drag: ${JSON.stringify(drag)}`);
    }

    // Wheel turns in pixels: 250 px down are 2 steps and a half, 50 more the third; 100 px left is one step.
    mark = host.received.length;
    await page.mouse.move(...at(box, 0.5, 0.5));
    await wheel(0, 250);
    await wheel(0, 50);
    await wheel(-100, 0);
    await waitFor('the host to receive the wheel', () => {
      const wheel = host.inputEvents(mark).filter((e) => e.kind === 'wheel');
      return wheel.reduce((n, e) => n + e.dy, 0) === 3 && wheel.reduce((n, e) => n + e.dx, 0) === -1;
    }, 10000).catch(() => fail(`the wheel: ${JSON.stringify(host.inputEvents(mark).filter((e) => e.kind === 'wheel'))}`));
    if (await page.evaluate(() => document.getElementById('pictureArea').scrollTop) !== 0) fail('the wheel scrolled the page');

    // A key chord, by physical key; the page does not act on them.
    await page.evaluate(() => {
      window.keysPrevented = [];
      window.addEventListener('keydown', (e) => setTimeout(() => window.keysPrevented.push(e.defaultPrevented)), true);
    });
    mark = host.received.length;
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyK');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await page.keyboard.press('Tab');
    await expectEvents(host, mark, ['key ControlLeft down', 'key ShiftLeft down', 'key KeyK down', 'key KeyK up',
      'key ShiftLeft up', 'key ControlLeft up', 'key Tab down', 'key Tab up'], 'a key chord and Tab');
    const prevented = await page.evaluate(() => window.keysPrevented);
    if (prevented.length !== 4 || !prevented.every(Boolean)) fail(`the page acted on keys: ${JSON.stringify(prevented)}`);
    if (await page.evaluate(() => document.activeElement.id) !== 'ink') fail('Tab left the picture instead of reaching the host');

    // Held keys are released when the picture loses the focus, held buttons when the page does.
    mark = host.received.length;
    await page.keyboard.down('Shift');
    await page.keyboard.down('KeyA');
    await page.mouse.move(...at(box, 0.4, 0.4));
    await page.mouse.down();
    await expectEvents(host, mark, ['key ShiftLeft down', 'key KeyA down', 'button 1 down'], 'keys and a button held');
    await page.evaluate(() => {
      document.getElementById('draft').focus();
      window.dispatchEvent(new Event('blur'));
    });
    await expectEvents(host, mark, ['key ShiftLeft down', 'key KeyA down', 'button 1 down', 'key ShiftLeft up', 'key KeyA up',
      'button 1 up'], 'the release on blur');
    await page.keyboard.up('KeyA');
    await page.keyboard.up('Shift');
    await page.mouse.up();
    const held = await page.evaluate(() => window.vantorel.control);
    if (held.heldKeys.length || held.heldButtons.length) fail(`still held after the blur: ${JSON.stringify(held)}`);

    // Shift+Escape leaves the picture for "Stop control", and reaches the host as nothing but Shift.
    mark = host.received.length;
    await page.mouse.click(...at(box, 0.5, 0.5));
    await page.keyboard.down('Shift');
    await page.keyboard.press('Escape');
    await page.keyboard.up('Shift');
    if (await page.evaluate(() => document.activeElement.id) !== 'stopControl') fail('Shift+Escape does not reach "Stop control"');
    await expectEvents(host, mark, ['button 1 down', 'button 1 up', 'key ShiftLeft down', 'key ShiftLeft up'], 'Shift+Escape');

    // A fast movement: at most 60 messages a second, at most 32 events each.
    const before = await page.evaluate(() => window.vantorel.control);
    const started = Date.now();
    mark = host.received.length;
    for (let i = 0; i < 2; i += 1) {
      await page.mouse.move(...at(box, 0.1, 0.1));
      await page.mouse.move(...at(box, 0.9, 0.9), { steps: 60 });
    }
    await waitFor('the last move to arrive', () => {
      const last = host.inputEvents(mark).at(-1);
      return last && near(last.x, 0.9) && near(last.y, 0.9);
    }, 10000);
    const seconds = (Date.now() - started) / 1000;
    const after = await page.evaluate(() => window.vantorel.control);
    const messages = after.messagesSent - before.messagesSent;
    console.log(`control: ${messages} input messages in ${seconds.toFixed(2)} s (${(messages / seconds).toFixed(1)}/s)`);
    if (messages > seconds * 60 + 2) fail(`${messages} input messages in ${seconds} s: more than 60 a second`);
    if (host.since(mark, 'input').some((m) => m.events.length > 32)) fail('an input message with more than 32 events');
    // Meanwhile the pointer extension only hid its marker.
    const pointerDuring = host.since(0, 'pointer').slice(pointerBefore);
    if (pointerDuring.some((m) => m.visible)) fail(`pointer messages while in control: ${JSON.stringify(pointerDuring)}`);

    // "Stop control" with a key held: its "up" first, then the release; the host hears the end.
    mark = host.received.length;
    await page.mouse.click(...at(box, 0.5, 0.5));
    await page.keyboard.down('KeyB');
    await expectEvents(host, mark, ['button 1 down', 'button 1 up', 'key KeyB down'], 'a key held');
    mark = host.received.length;
    await page.evaluate(() => document.getElementById('stopControl').click());
    await waitFor('the host to hear that control ended', () => host.since(mark, 'controlEnd').length === 1, 10000);
    const order = host.since(mark).filter((m) => m.type === 'input' || m.type === 'controlEnd')
      .map((m) => (m.type === 'input' ? m.events.map((e) => `${e.kind} ${e.code} ${e.down}`).join() : `${m.type} ${m.reason}`));
    if (JSON.stringify(order) !== JSON.stringify(['key KeyB false', 'controlEnd released'])) fail(`stopping sent ${JSON.stringify(order)}`);
    await page.keyboard.up('KeyB');
    const ended = await expectView(page, 'after Stop control', { request: true, active: false, stop: false, note: false });
    if (ended.announced !== "You no longer control the host's computer.") fail(`the end is announced as "${ended.announced}"`);
    host.state(false);
    // Nothing more goes as input; the pointer extension points again.
    mark = host.received.length;
    await page.mouse.move(...at(box, 0.3, 0.3));
    await page.mouse.click(...at(box, 0.35, 0.3));
    await page.keyboard.press('KeyC');
    await waitFor('the pointer extension to point again', () => host.since(mark, 'pointer').some((m) => m.visible), 10000);
    if (host.since(mark, 'input').length) fail('input after control ended');

    console.log('remote control on the page: passed');
  } finally {
    await host.end();
    await page.close();
  }
}
