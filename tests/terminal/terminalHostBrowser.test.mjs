// End to end: the built vantorel-host against the reference server, with the helper page in
// headless Chromium. The host signs in through the browser: its xdg-open (a stand-in that
// tells the test what it was given) gets the path of a private redirect file, which Chromium
// opens and follows to the server's sign-in page; the page's form sends the browser back to
// the host's callback, whose answer names the account. The host shares the RIGHT monitor of a private Xvfb whose root window is
// painted known colours; the page opened from the invite line shows them at that monitor's
// size; a line typed on the host's standard input appears on the page and the helper's
// message on the host's standard output; a host started without --allow-control offers the
// page no control; SIGINT ends the session on both sides and the host exits 0. Then a host
// started with --allow-control asks on the terminal when the page requests control: "n" and
// "sure" are a no (the page hears it, the answer is not sent as chat), " Yes " allows it, the
// page's click reaches an X client on the shared monitor, and the line "stop" ends it (not sent
// as chat either); SIGINT ends that session too.
//   node terminalHostBrowser.test.mjs <vantorel-host> <vantorel-server> <web root> <node_modules>
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from '../server/browser/harness.mjs';
import { HostRun, fail, startServerWithToken, startXvfb, tempDir, tokenStore, runHost, waitFor as waitEvery } from './terminalHarness.mjs';

const [hostBinary, serverBinary, webRoot, nodeModules] = process.argv.slice(2);
if (!hostBinary || !serverBinary || !webRoot || !nodeModules) {
  fail('usage: terminalHostBrowser.test.mjs <vantorel-host> <vantorel-server> <web root> <node_modules>');
}

// Every wait here looks again after 10 ms (one page evaluation or a scan of the host's lines).
const waitFor = (what, predicate, timeoutMs, stepMs = 10) => waitEvery(what, predicate, timeoutMs, stepMs);

function near(pixel, expected, tolerance = 48) {
  return pixel.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// Two monitors of different widths, so the frame size tells which one is shared.
const xvfb = await startXvfb({ width: 1280, height: 720, monitors: ['LEFT 800x720+0+0', 'RIGHT 480x720+800+0'] });
const server = await startServerWithToken(serverBinary, webRoot);
const store = tokenStore();
let browser;
let host;
try {
  const stored = await runHost(hostBinary, ['--server', server.url, '--store-token-from-stdin'],
    { env: { ...store.env, DISPLAY: '' }, input: `${server.token}\n` });
  if (stored.code !== 0) fail(`storing the token exited ${stored.code}: ${stored.stderr}`);
  if (stored.stderr.includes(server.token) || stored.stdout.includes(server.token)) fail('the token was echoed');

  // A host without a token signs in through the browser.
  const opener = tempDir('vantorel-term-opener-');
  const runtime = tempDir('vantorel-term-runtime-');
  writeFileSync(join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > "${opener}/opened.tmp" && mv "${opener}/opened.tmp" "${opener}/opened"\n`);
  chmodSync(join(opener, 'xdg-open'), 0o700);
  xvfb.paint('#c83c28');
  host = new HostRun(hostBinary, ['--server', server.url, '--display', 'RIGHT'],
    { ...tokenStore().env, DISPLAY: xvfb.display, PATH: `${opener}:${process.env.PATH}`, XDG_RUNTIME_DIR: runtime });
  browser = await launchBrowser(nodeModules);
  const signIn = await browser.newPage();
  const pageFile = await waitFor('xdg-open to be given the page', () => existsSync(join(opener, 'opened')) &&
    readFileSync(join(opener, 'opened'), 'utf8'), 30000);
  if (!pageFile.startsWith(`${runtime}/`) || (statSync(pageFile).mode & 0o777) !== 0o600) {
    fail(`the page ${pageFile} is not a 0600 file in the private runtime directory`);
  }
  await signIn.goto(`file://${pageFile}`);
  await signIn.waitForURL(/\/account\?challenge=/, { timeout: 20000 });
  await signIn.fill('#email', 'host@example.com');
  await Promise.all([signIn.waitForURL(/127\.0\.0\.1:\d+\/callback\?code=/, { timeout: 20000 }), signIn.click('#submit')]);
  const landed = await signIn.textContent('body');
  if (landed.trim() !== 'Signed in as host@example.com. Return to Vantorel to continue.') fail(`the callback page: ${landed}`);
  const state = new URL(signIn.url()).searchParams.get('state');
  await signIn.close();
  const invite = await waitFor('the invite line on standard output', () => {
    if (host.exit) fail(`the host exited (${JSON.stringify(host.exit)}):\n${host.transcript()}`);
    return host.out.find((line) => line.startsWith(`${server.url}/assist#room=`));
  }, 30000);
  console.log(`invite: ${invite.replace(/token=.*/, 'token=…')}`);
  // The browser was opened: the sign-in page's address, with its secrets, is not printed.
  const printed = [...host.out, ...host.err];
  if (!printed.some((line) => line.endsWith('Sign in in your browser: the sign-in page was opened there.')) ||
      printed.some((line) => line.includes('challenge=') || line.includes(state))) {
    fail(`the sign-in page's address was printed:\n${host.transcript()}`);
  }
  if (existsSync(pageFile)) fail('the redirect page outlived the sign-in');
  console.log('signed in through the redirect file in Chromium');
  // The invite goes to standard output and the status to standard error: the status may come later.
  await waitFor('the timestamped status "Sharing" on standard error',
    () => host.err.some((line) => /^\d\d:\d\d:\d\d Sharing$/.test(line)), 20000);

  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(invite);
  await waitFor('the host to report the helper', () => host.err.some((line) => line.endsWith('The helper joined.')), 20000);

  const centre = () => page.evaluate(() => {
    const c = document.getElementById('canvas');
    if (!c.width) return null;
    return [...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)];
  });
  for (const [colour, rgb] of [['#c83c28', [200, 60, 40]], ['#28a0c8', [40, 160, 200]]]) {
    xvfb.paint(colour);
    const pixel = await waitFor(`the canvas to show ${colour}`, async () => {
      const p = await centre();
      return p && near(p, rgb) ? p : null;
    }, 20000);
    console.log(`canvas shows ${colour}: ${pixel.join(',')}`);
  }
  const video = await page.evaluate(() => window.vantorel.video);
  if (video.width !== 480 || video.height !== 720) fail(`frame size ${video.width}x${video.height}, not the RIGHT monitor's`);

  // Chat both ways.
  host.type('Hello from the terminal');
  await page.waitForSelector('#messages li.host >> text=Hello from the terminal', { timeout: 15000 });
  await page.fill('#draft', 'Hello from the helper');
  await page.press('#draft', 'Enter');
  await waitFor('the helper\'s message on the host\'s standard output',
    () => host.out.includes('helper: Hello from the helper'), 15000);
  if (host.out.some((line) => line.includes('Hello from the terminal'))) fail('the host printed its own message');

  // Started without --allow-control, the host does not offer control to the page.
  const control = await page.evaluate(() => ({ state: window.vantorel.control.state, offered: !document.getElementById('requestControl').hidden }));
  if (control.state !== 'unavailable' || control.offered) fail(`without --allow-control the page shows ${JSON.stringify(control)}`);

  // Ctrl-D (standard input closes): the host says that it no longer sends chat, and a line
  // typed just before the end still reaches the helper.
  host.type('Last line before the end of input');
  host.child.stdin.end();
  await waitFor('the host to say that standard input closed',
    () => host.err.some((line) => /Standard input is closed: lines typed here are no longer sent as chat/.test(line)), 15000);
  await page.waitForSelector('#messages li.host >> text=Last line before the end of input', { timeout: 15000 });

  // The first SIGINT ends the session with the server's confirmation.
  host.signal('SIGINT');
  const exit = await host.exited(30000);
  if (exit.code !== 0) fail(`the host exited with ${JSON.stringify(exit)}:\n${host.transcript()}`);
  if (!host.err.some((line) => line.endsWith('The server confirmed the end of the session.'))) {
    fail(`no confirmed end:\n${host.transcript()}`);
  }
  await waitFor('the page to show the end', async () => (await page.evaluate(() => window.vantorel.state)) === 'ended', 15000);
  if (!/ended \(host\)/.test(server.log())) fail(`the server did not log the host's end:\n${server.log()}`);
  if (server.log().includes(server.token)) fail('the server logged the device token');
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);
  await page.close();
  console.log('terminal host end-to-end: passed');

  // --allow-control: the question on the terminal, only y or yes allows, and the line "stop".
  host = new HostRun(hostBinary, ['--server', server.url, '--display', 'RIGHT', '--allow-control', '--no-browser'],
    { ...store.env, DISPLAY: xvfb.display });
  const controlInvite = await waitFor('the invite of the host with --allow-control', () => {
    if (host.exit) fail(`the host exited (${JSON.stringify(host.exit)}):\n${host.transcript()}`);
    return host.out.find((line) => line.startsWith(`${server.url}/assist#room=`));
  }, 30000);
  const helper = await browser.newPage();
  helper.on('pageerror', (e) => pageErrors.push(String(e)));
  await helper.goto(controlInvite);
  await waitFor('the helper page to draw', () => helper.evaluate(() => window.vantorel.video.drawn > 0), 20000);
  const controlState = () => helper.evaluate(() => window.vantorel.control.state);
  const question = 'The helper asks to control this computer with the mouse and keyboard. Allow it only for someone you '
    + 'know and contacted yourself. Allow? [y/N]';
  const ask = async () => {
    const from = host.err.length;
    await waitFor('the page to offer control', () => helper.isVisible('#requestControl'), 15000);
    await helper.click('#requestControl');
    await waitFor('the question on the terminal', () => host.err.slice(from).some((line) => line.endsWith(question)), 15000)
      .catch(() => fail(`no question:\n${host.transcript()}`));
    return host.err.length;
  };
  for (const answer of ['n', 'sure']) {
    const from = await ask();
    host.type(answer);
    await waitFor(`"${answer}" to be a no on the page`, async () => (await helper.textContent('#controlMessage')) === 'The host declined.', 15000);
    if (!host.err.slice(from).some((line) => line.endsWith('Remote control refused.'))) fail(`"${answer}": ${host.transcript()}`);
  }
  let from = await ask();
  host.type(' Yes ');
  await waitFor('" Yes " to grant control', async () => (await controlState()) === 'granted', 15000);
  if (!host.err.slice(from).some((line) => line.endsWith('The helper controls this computer. Type stop and press Enter '
    + 'to stop it (Ctrl+C ends the session).'))) fail(`no word of the grant:\n${host.transcript()}`);
  // The page's click reaches an X client on the RIGHT monitor (800,0 480x720), at its middle.
  const xev = spawn('xev', ['-display', xvfb.display, '-geometry', '200x200+940+260', '-event', 'button'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  let xevOut = '';
  xev.stdout.on('data', (d) => { xevOut += d; });
  try {
    await waitFor('the X client\'s window', () => {
      try {
        execFileSync('xwininfo', ['-display', xvfb.display, '-name', 'Event Tester'], { stdio: 'ignore' });
        return true;
      } catch {
        return false;
      }
    }, 15000);
    const box = await helper.evaluate(() => {
      const r = document.getElementById('ink').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    await helper.mouse.click(box.x + (240 / 479) * box.width, box.y + (360 / 719) * box.height);
    const press = await waitFor('the click at the X client', () => xevOut.match(/ButtonPress event[^]*?root:\((\d+),(\d+)\)/), 15000)
      .catch(() => fail(`xev saw: ${xevOut}`));
    if (Math.abs(Number(press[1]) - 1040) > 2 || Math.abs(Number(press[2]) - 360) > 2) fail(`the click reached ${press[1]},${press[2]}`);
  } finally {
    xev.kill();
  }
  from = host.err.length;
  host.type('stop');
  await waitFor('"stop" to end control on the page', async () => (await controlState()) === 'available', 15000);
  if (!host.err.slice(from).some((line) => line.endsWith('Remote control ended.'))) fail(`no word of the end:\n${host.transcript()}`);
  host.type('Chat again');
  await helper.waitForSelector('#messages li.host >> text=Chat again', { timeout: 15000 });
  const chat = await helper.evaluate(() => [...document.querySelectorAll('#messages li.host')].map((li) => li.textContent));
  if (chat.some((text) => /\b(n|sure|Yes|stop)\b/.test(text) && !text.includes('Chat again'))) fail(`answers sent as chat: ${JSON.stringify(chat)}`);
  host.signal('SIGINT');
  const controlExit = await host.exited(30000);
  if (controlExit.code !== 0) fail(`the host with --allow-control exited with ${JSON.stringify(controlExit)}:\n${host.transcript()}`);
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);
  console.log('terminal host with --allow-control: the question, n and sure refused, Yes allowed, the click at 1040,360, stop: passed');
} catch (error) {
  console.error(error.stack || String(error));
  if (host) console.error(host.transcript());
  console.error(`--- server log ---\n${server.log()}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (host) await host.stop();
  await server.stop();
  await xvfb.stop();
  store.remove();
}
