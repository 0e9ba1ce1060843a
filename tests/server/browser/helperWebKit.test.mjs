// The helper page end to end in WebKitGTK (Safari's engine: Debian's webkit2gtk-driver, the
// MiniBrowser under a private Xvfb): the page opened from the invite takes the token out of
// the address bar, decodes the host's H.264 and shows a few of its colours, chats both ways
// and sends an image its own canvas re-encoded (WebKit writes an sBIT chunk the server must
// accept), plays the host's tone from Opus (WebKit's AudioDecoder decodes it; a private
// PulseAudio is its sound output), points and draws (the host receives the pointer's places,
// the strokes, the fade and the clears, through the real server, as in Chromium and Firefox),
// shows the countdown and the end. The full colour table,
// the sound controls and the picture's layout are checked in Chromium and Firefox; this run
// stays short.
//   node helperWebKit.test.mjs <vantorel-server> <web root> <node_modules> <page_test_host>
import { rmSync } from 'node:fs';
import { deviceToken, fail, pngFile, startServer, waitFor } from './harness.mjs';
import {
  colourTable, expectAddressWithoutToken, expectChat, expectColours, expectCountdown, expectEnd, expectSoundAfterClick,
  expectTone, join,
} from './helperFlow.mjs';
import { HostProcess } from './hostProcess.mjs';
import { expectPointer } from './pointerFlow.mjs';
import { pulseFolder, startPulse } from './pulse.mjs';
import { launchWebKit } from './webkit.mjs';

const [serverBinary, webRoot, nodeModules, hostTool] = process.argv.slice(2);
if (!serverBinary || !webRoot || !nodeModules || !hostTool) {
  fail('usage: helperWebKit.test.mjs <server> <web root> <node_modules> <page_test_host>');
}

const started = Date.now();
const mark = (step) => console.log(`${step}: ${Date.now() - started} ms`);
const server = await startServer(serverBinary, webRoot);
const folder = pulseFolder();
let browser;
let host;
let pulse;
try {
  const token = await deviceToken(server.url);
  host = new HostProcess(hostTool, server.url);
  await host.start(token);
  pulse = await startPulse(folder);
  browser = await launchWebKit(folder.browserEnv);
  mark('WebKit started');
  const { page } = browser;
  await join(page, host);
  await expectAddressWithoutToken(page);
  mark('joined');
  if (!(await page.evaluate(() => typeof VideoDecoder === 'function'))) fail('this WebKit has no VideoDecoder');
  const names = new Set(['red', 'grey 128', 'steel blue']);
  await expectColours(page, host, colourTable.filter(([name]) => names.has(name)));
  const video = await page.evaluate(() => window.vantorel.video);
  if (video.width !== 640 || video.height !== 360) fail(`frame size ${video.width}x${video.height}`);
  mark('video shown');
  await expectSoundAfterClick(page);
  await expectTone(page, 'opus');
  mark('tone played');
  await expectPointer(page, host, { sweeps: 2 });
  mark('pointed and drew');

  // The picker's file goes in as the page's own script would get it: through the input's
  // change event with a File (WebDriver has no file dialog here).
  const attach = (png) => page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
    const picker = document.getElementById('picker');
    picker.files = transfer.files;
    picker.dispatchEvent(new Event('change'));
  }, png.toString('base64'));
  await expectChat(page, host, attach, pngFile('yellow', 1600, 900));
  const image = host.messages.find((m) => m.kind === 'image');
  const png = Buffer.from(image.text, 'base64');
  const chunks = [];
  for (let at = 8; at + 8 <= png.length; at += 12 + png.readUInt32BE(at)) chunks.push(png.toString('latin1', at + 4, at + 8));
  console.log(`WebKit's canvas wrote the chunks ${chunks.join(', ')}`);
  if (await page.evaluate(() => document.getElementById('chatError').textContent)) {
    fail(`the page shows a chat error: ${await page.evaluate(() => document.getElementById('chatError').textContent)}`);
  }
  await expectCountdown(page);
  mark('chatted');
  await expectEnd(page, host);
  await waitFor('the end notice', () => page.evaluate(() => !document.getElementById('overlay').hidden), 5000);
  console.log(`helper page in WebKitGTK: passed in ${Date.now() - started} ms`);
} catch (error) {
  console.error(error.stack || String(error));
  if (browser) console.error(`--- WebKitWebDriver log ---\n${browser.log()}`);
  if (pulse) console.error(`--- PulseAudio log ---\n${pulse.log()}`);
  if (host) console.error(`--- host events ---\n${host.events.map((e) => JSON.stringify(e).slice(0, 300)).join('\n')}\n--- host log ---\n${host.log}`);
  console.error(`--- server log ---\n${server.log()}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (pulse) await pulse.stop();
  await server.stop();
  rmSync(folder.dir, { recursive: true, force: true });
}
