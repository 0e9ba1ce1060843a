// The helper page end to end in headless Firefox (Debian's firefox-esr through
// WebDriver BiDi): the checks of helperFlow.mjs that helperPage.test.mjs runs in
// Chromium. A host (page_test_host) shares known colours and a tone.
// First a Firefox without a sound output (its sound server does not exist):
// its AudioContext never starts, so the page must say that sound could not start,
// and again on the retry. Then a Firefox with a private PulseAudio (a null sink):
// the page takes the token out of the address bar, shows the colours within 3
// levels, plays the sound after one click, chats both ways with an image, shows
// the countdown, rejoins on a reload and shows the end.
// It also points and draws (pointerFlow.mjs), received by the host, and controls a scripted
// host (controlFlow.mjs) in a session of its own.
// The picture's layout, actual size and full screen are checked in Chromium only:
// they are the page's own CSS and script, and their test measures device pixels
// through Chromium's DevTools protocol.
//   node helperFirefox.test.mjs <vantorel-server> <web root> <node_modules> <page_test_host>
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deviceToken, launchFirefox, pngFile, startServer, fail } from './harness.mjs';
import {
  expectAddressWithoutToken, expectChat, expectColours, expectCountdown, expectEnd, expectReloadRejoins,
  expectSoundAfterClick, expectSoundFailureShown, expectTone, join as joinSession, saveScreenshot, watchFailures,
} from './helperFlow.mjs';
import { HostProcess } from './hostProcess.mjs';
import { expectPointer } from './pointerFlow.mjs';
import { expectRemoteControl } from './controlFlow.mjs';
import { pulseFolder, startPulse } from './pulse.mjs';

const [serverBinary, webRoot, nodeModules, hostTool] = process.argv.slice(2);
if (!serverBinary || !webRoot || !nodeModules || !hostTool) {
  fail('usage: helperFirefox.test.mjs <server> <web root> <node_modules> <page_test_host>');
}

const started = Date.now();
// Prints how far into the test a step ended, so the log shows where the time goes.
const mark = (step) => console.log(`${step}: ${Date.now() - started} ms`);
const server = await startServer(serverBinary, webRoot);
const folder = pulseFolder();
const files = mkdtempSync(join(tmpdir(), 'vantorel-firefox-files-'));
let browser;
let pulse;
let host;
try {
  const token = await deviceToken(server.url);
  host = new HostProcess(hostTool, server.url);
  await host.start(token);

  // No sound output: the sound server the browser is pointed at is not running.
  browser = await launchFirefox(nodeModules, folder.browserEnv);
  mark('Firefox without sound started');
  let page = await browser.newPage();
  let failures = watchFailures(page);
  await joinSession(page, host);
  await expectAddressWithoutToken(page);
  mark('joined');
  await expectSoundFailureShown(page);
  await saveScreenshot(page, 'firefox-sound-failed');
  await expectSoundFailureShown(page);
  if (failures.length) fail(`failures without a sound output: ${failures.join('; ')}`);
  await browser.close();
  browser = null;
  mark('Firefox without sound closed');

  pulse = await startPulse(folder);
  mark('PulseAudio started');
  browser = await launchFirefox(nodeModules, folder.browserEnv);
  mark('Firefox with sound started');
  page = await browser.newPage();
  failures = watchFailures(page);
  await joinSession(page, host);
  await expectAddressWithoutToken(page);
  await expectColours(page, host);
  const video = await page.evaluate(() => window.vantorel.video);
  if (video.width !== 640 || video.height !== 360) fail(`frame size ${video.width}x${video.height}`);
  await expectPointer(page, host);
  mark('pointer and ink');
  // Remote control in a session of its own, with a scripted host that declares it.
  {
    const controlPage = await browser.newPage();
    await controlPage.setViewport({ width: 1280, height: 800 });
    await expectRemoteControl(controlPage, server.url, await deviceToken(server.url, 'control@example.com'), nodeModules);
    mark('remote control');
  }
  await expectSoundAfterClick(page);
  // Firefox decodes Opus with WebCodecs too: the tone arrives as Opus.
  await expectTone(page, 'opus');
  const attach = async (png) => {
    const path = join(files, 'shot.png');
    writeFileSync(path, png);
    const picker = await page.$('#picker');
    await picker.uploadFile(path);
  };
  await expectChat(page, host, attach, pngFile('yellow', 1600, 900));
  await expectCountdown(page);
  await expectReloadRejoins(page);
  await expectEnd(page, host);
  if (failures.length) fail(`failures on the page, in the console or the network: ${failures.join('; ')}`);
  console.log(`helper page in Firefox: passed in ${Date.now() - started} ms`);
} catch (error) {
  console.error(error.stack || String(error));
  if (host) console.error(`--- host events ---\n${host.events.map((e) => JSON.stringify(e).slice(0, 300)).join('\n')}\n--- host log ---\n${host.log}`);
  if (pulse) console.error(`--- PulseAudio log ---\n${pulse.log()}`);
  console.error(`--- server log ---\n${server.log()}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (pulse) await pulse.stop();
  await server.stop();
  rmSync(folder.dir, { recursive: true, force: true });
  rmSync(files, { recursive: true, force: true });
}
