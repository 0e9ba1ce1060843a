// End to end in headless Chromium: a host shares frames of known colours and
// a tone; the helper page opened from the invite shows the colours, receives
// and plays the audio, chats both ways (text from the host, text, code and an
// image from the helper), and shows the end once the host ends the session.
// The host is page_test_host: the app's HostConnection and x264 ScreenVideo.
//   node helperPage.test.mjs <vantorel-server> <web root> <node_modules> <page_test_host>
import { deviceToken, launchBrowser, pngFile, startServer, waitFor, fail } from './harness.mjs';
import { HostProcess } from './hostProcess.mjs';

const [serverBinary, webRoot, nodeModules, hostTool] = process.argv.slice(2);
if (!serverBinary || !webRoot || !nodeModules || !hostTool) {
  fail('usage: helperPage.test.mjs <server> <web root> <node_modules> <page_test_host>');
}

function near(pixel, expected, tolerance = 48) {
  return pixel.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

const server = await startServer(serverBinary, webRoot);
let browser;
let host;
try {
  const token = await deviceToken(server.url);
  host = new HostProcess(hostTool, server.url);
  await host.start(token);
  browser = await launchBrowser(nodeModules);
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(host.invite);
  await waitFor('the page to join', async () => (await page.evaluate(() => window.vantorel && window.vantorel.state)) !== 'connecting');
  await waitFor('the host to see the helper subscribed', () => host.helperWatching());

  const centre = () => page.evaluate(() => {
    const c = document.getElementById('canvas');
    if (!c.width) return null;
    return [...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)];
  });
  const colours = { red: [255, 0, 0], lime: [0, 255, 0], blue: [0, 0, 255] };
  for (const [name, rgb] of Object.entries(colours)) {
    host.showColour(rgb);
    const pixel = await waitFor(`the canvas to show ${name}`, async () => {
      const p = await centre();
      return p && near(p, rgb) ? p : null;
    }, 20000);
    console.log(`canvas shows ${name}: ${pixel.join(',')}`);
  }
  const video = await page.evaluate(() => window.vantorel.video);
  if (video.width !== 640 || video.height !== 360) fail(`frame size ${video.width}x${video.height}`);
  if (await page.evaluate(() => window.vantorel.state) !== 'connected') fail('page is not in the connected state');

  // Sound starts with the one click browsers require.
  await page.click('#sound');
  const audio = await waitFor('audio to play', async () => {
    const a = await page.evaluate(() => window.vantorel.audio);
    return a.running && a.played >= 5 ? a : null;
  });
  console.log(`audio packets received ${audio.received}, played ${audio.played}`);
  if (!(await page.isHidden('#sound'))) fail('the sound button stays visible while sound plays');

  // Chat: host to helper.
  host.sendText('Hello from the host');
  await page.waitForSelector('#messages li.host >> text=Hello from the host', { timeout: 10000 });
  const sent = await waitFor('the host to queue its message', () => host.events.find((e) => e.event === 'sent'));
  await waitFor('the server to confirm the host\'s message', () => host.events.some((e) => e.event === 'ack' && e.id === sent.id));
  // Helper to host: text, code, image.
  await page.fill('#draft', 'Hello from the helper');
  await page.press('#draft', 'Enter');
  await page.check('#asCode');
  await page.fill('#draft', 'ls -l /tmp');
  await page.click('#send');
  await page.setInputFiles('#picker', { name: 'shot.png', mimeType: 'image/png', buffer: pngFile('yellow', 1600, 900) });
  const fromHelper = await waitFor('the helper\'s messages at the host', () => {
    const mine = host.messages.filter((m) => m.sender === 'helper');
    return mine.length >= 3 ? mine : null;
  });
  const [text, code, image] = fromHelper;
  if (text.kind !== 'text' || text.text !== 'Hello from the helper') fail(`text ${JSON.stringify(text)}`);
  if (code.kind !== 'code' || code.text !== 'ls -l /tmp') fail(`code ${JSON.stringify(code)}`);
  const png = Buffer.from(image.text, 'base64');
  if (image.kind !== 'image' || png.readUInt32BE(0) !== 0x89504e47) fail('image is not a PNG');
  if (png.readUInt32BE(16) > 1280 || png.readUInt32BE(20) > 1280) fail(`image not scaled: ${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`);
  if (image.text.length > 262144) fail('image too long');
  // Each message reaches the host once, its own included (relayed back by the server).
  const ids = host.messages.map((m) => m.id);
  if (new Set(ids).size !== ids.length) fail(`a message was reported twice: ${ids.join(', ')}`);
  const own = host.messages.filter((m) => m.sender === 'host');
  if (own.length !== 1 || own[0].id !== sent.id || own[0].text !== 'Hello from the host') {
    fail(`the host's own messages: ${JSON.stringify(own)}`);
  }
  await page.waitForSelector('#messages li.helper[data-kind="code"] pre code', { timeout: 5000 });
  await page.waitForSelector('#messages li.helper[data-kind="image"] img', { timeout: 5000 });
  const countdown = await page.textContent('#countdown');
  if (!/^\d+:\d\d(:\d\d)? left$/.test(countdown)) fail(`countdown reads "${countdown}"`);

  // The host ends the session: confirmed, and the page shows the end.
  if (!(await host.end())) fail('end not confirmed');
  await waitFor('the page to show the end', async () => (await page.evaluate(() => window.vantorel.state)) === 'ended');
  if (await page.isHidden('#overlay')) fail('no end notice');
  console.log(`page shows: ${await page.textContent('#overlayText')}`);
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);
  console.log('helper page end-to-end: passed');
} catch (error) {
  console.error(error.stack || String(error));
  if (host) console.error(`--- host events ---\n${host.events.map((e) => JSON.stringify(e).slice(0, 300)).join('\n')}\n--- host log ---\n${host.log}`);
  console.error(`--- server log ---\n${server.log()}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (host) await host.stop();
  await server.stop();
}
