// The helper page's checks that read the same in every browser: they use only what both
// drivers offer alike (page.evaluate, click, type, keyboard, goto, reload, url and the
// page's console and network events), so the Chromium test (playwright-core) and the Firefox
// test (puppeteer-core over WebDriver BiDi) run them unchanged.
import { mkdirSync } from 'node:fs';
import { join as joinPath } from 'node:path';

import { fail, waitFor } from './harness.mjs';

// Colours the helper must see as the host shares them: primaries, a grey ramp with limited
// range's edges, a brand-like orange and a few mixed ones.
export const colourTable = [
  ['red', [255, 0, 0]], ['green', [0, 255, 0]], ['blue', [0, 0, 255]],
  ['grey 0', [0, 0, 0]], ['grey 16', [16, 16, 16]], ['grey 64', [64, 64, 64]], ['grey 128', [128, 128, 128]],
  ['grey 192', [192, 192, 192]], ['grey 235', [235, 235, 235]], ['grey 255', [255, 255, 255]],
  ['orange', [255, 102, 0]], ['steel blue', [30, 120, 200]], ['brick red', [200, 40, 40]],
];
export const colourTolerance = 3;

// Records what fails on the page: script errors, console errors (a resource that fails, the
// browser's own icon request included, shows as one), failed requests and error responses.
export function watchFailures(page) {
  const failures = [];
  page.on('pageerror', (e) => failures.push(`page error: ${e}`));
  page.on('console', (m) => { if (m.type() === 'error') failures.push(`console: ${m.text()}`); });
  page.on('requestfailed', (r) => failures.push(`request failed: ${r.url()} (${r.failure()?.errorText})`));
  page.on('response', (r) => { if (r.status() >= 400) failures.push(`${r.status()} for ${r.url()}`); });
  return failures;
}

export const pageState = (page) => page.evaluate(() => window.vantorel && window.vantorel.state);

// Opens the invite and waits until the page has joined and the host sees the helper.
export async function join(page, host) {
  await page.goto(host.invite);
  await waitFor('the page to join', async () => {
    const state = await pageState(page);
    return state && state !== 'connecting';
  });
  await waitFor('the host to see the helper subscribed', () => host.helperWatching());
}

// The invite's token is gone from the address bar once the page has read it.
export async function expectAddressWithoutToken(page) {
  const address = await page.evaluate(() => location.href);
  if (address.includes('token') || address.includes('#')) fail(`the address still holds the invite: ${address}`);
  return address;
}

function centre(page) {
  return page.evaluate(() => {
    const c = document.getElementById('canvas');
    if (!c.width) return null;
    return [...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)];
  });
}

function within(pixel, expected, tolerance) {
  return pixel.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// Shares each colour of `colours` and waits for the canvas to show it within the tolerance;
// on a miss, fails with what the canvas showed last. Returns the largest difference seen.
export async function expectColours(page, host, colours = colourTable, tolerance = colourTolerance) {
  let worst = 0;
  for (const [name, rgb] of colours) {
    host.showColour(rgb);
    let last = null;
    const pixel = await waitFor(`the canvas to show ${name}`, async () => {
      last = await centre(page);
      return last && within(last, rgb, tolerance) ? last : null;
    }, 20000).catch(() => fail(`the canvas shows ${last ? last.join(',') : 'nothing'} for ${name} (${rgb.join(',')}), `
      + `more than ${tolerance} levels off`));
    worst = Math.max(worst, ...pixel.map((v, i) => Math.abs(v - rgb[i])));
    console.log(`canvas shows ${name} (${rgb.join(',')}) as ${pixel.join(',')}`);
  }
  console.log(`largest difference in a channel over ${colours.length} colours: ${worst}`);
  return worst;
}

const soundControls = (page) => page.evaluate(() => {
  const button = document.getElementById('sound');
  return {
    buttonShown: !button.hidden && button.getClientRects().length > 0,
    buttonEnabled: !button.disabled,
    buttonText: button.textContent,
    error: document.getElementById('soundError').textContent,
    audio: window.vantorel.audio,
  };
});

// One click on "Turn on sound" starts the sound: packets play and the button goes.
export async function expectSoundAfterClick(page) {
  await page.click('#sound');
  const controls = await waitFor('audio to play', async () => {
    const now = await soundControls(page);
    return now.audio.running && now.audio.played >= 5 ? now : null;
  });
  console.log(`audio packets received ${controls.audio.received}, played ${controls.audio.played}`);
  if (controls.buttonShown) fail('the sound button stays visible while sound plays');
  if (controls.error) fail(`a sound error shows while sound plays: ${controls.error}`);
}

// The tone the host shares (440 Hz), as the page plays it, with `codec` ('opus' or 'pcm'):
// what a 0.68 s window of the page's sound output holds (the median period between rising
// zero crossings, and its level), and that every packet played meanwhile had that codec.
export async function expectTone(page, codec) {
  const opus = codec === 'opus';
  const flowing = await waitFor(`the tone to play as ${codec}`, async () => {
    const audio = (await soundControls(page)).audio;
    if (audio.opusDeclared !== opus) fail(`the page ${audio.opusDeclared ? 'declared' : 'did not declare'} Opus`);
    return (opus ? audio.opusDecoded >= 25 : audio.played >= 5) ? audio : null;
  }, 20000);
  const tone = await page.evaluate(async () => {
    const output = window.vantorel.soundOutput;
    const analyser = output.context.createAnalyser();
    analyser.fftSize = 32768;
    output.connect(analyser);
    const before = window.vantorel.audio;
    const startedAt = performance.now();
    // The analyser holds the last fftSize samples: wait until they are all new.
    const span = (analyser.fftSize / output.context.sampleRate) * 1000;
    await new Promise((resolve) => { setTimeout(resolve, span + 100); });
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    const after = window.vantorel.audio;
    const seconds = (performance.now() - startedAt) / 1000;
    output.disconnect(analyser);
    const crossings = [];
    for (let i = 1; i < samples.length; i++) {
      if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
    const periods = crossings.slice(1).map((c, i) => c - crossings[i]).sort((a, b) => a - b);
    const median = periods.length ? periods[Math.floor(periods.length / 2)] : 0;
    const level = Math.sqrt(samples.reduce((sum, s) => sum + s * s, 0) / samples.length);
    return {
      frequency: median ? output.context.sampleRate / median : 0, level, rate: output.context.sampleRate,
      opus: after.opusDecoded - before.opusDecoded, pcm: (after.played - after.opusDecoded) - (before.played - before.opusDecoded),
      opusReceived: after.opus, errors: after.opusErrors, bytesPerSecond: (after.bytes - before.bytes) / seconds,
    };
  });
  console.log(`tone as ${codec}: ${tone.frequency.toFixed(1)} Hz, level ${tone.level.toFixed(3)} at ${tone.rate} Hz; ` +
    `while measured ${tone.opus} Opus and ${tone.pcm} PCM packets played (${flowing.opus} Opus received before), ` +
    `${Math.round(tone.bytesPerSecond)} bytes/s of sound received`);
  if (Math.abs(tone.frequency - 440) > 5) fail(`the page plays ${tone.frequency} Hz instead of 440 Hz`);
  if (tone.level < 0.1) fail(`the tone's level is ${tone.level}`);
  if (opus ? tone.opus < 10 || tone.pcm > 0 : tone.opus > 0 || tone.opusReceived > 0) {
    fail(`while measuring the ${codec} tone: ${JSON.stringify(tone)}`);
  }
  if (tone.errors > 0) fail(`${tone.errors} Opus decoding errors`);
}

// A click on the sound button when the browser does not start the sound: within the page's
// deadline (4 s) the page says so, and the button stays, usable, for another try.
// A picture of the page for people to look at, when VANTOREL_ARTIFACTS names a folder.
export async function saveScreenshot(page, name) {
  const root = process.env.VANTOREL_ARTIFACTS;
  if (!root) return;
  const folder = joinPath(root, 'helper');
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: joinPath(folder, `${name}.png`) });
}

export async function expectSoundFailureShown(page) {
  const clicked = Date.now();
  await page.click('#sound');
  const controls = await waitFor('the page to say that sound could not start', async () => {
    const now = await soundControls(page);
    return now.error && now.buttonEnabled ? now : null;
  }, 15000);
  console.log(`sound failure shown after ${Date.now() - clicked} ms: "${controls.error}"`);
  if (!/could not start/.test(controls.error)) fail(`the sound error reads "${controls.error}"`);
  if (!controls.buttonShown || controls.buttonText !== 'Try sound again') {
    fail(`after the failure the sound button is ${JSON.stringify(controls)}`);
  }
  if (controls.audio.running) fail('the page says sound failed while it runs');
}

async function hasMessage(page, selector, text) {
  return page.evaluate(({ s, t }) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)),
    { s: selector, t: text });
}

// Chat both ways: text from the host; text, code and an image from the helper, each reaching
// the host once. `attachImage(png)` puts a PNG into the page's file picker the driver's way.
export async function expectChat(page, host, attachImage, png) {
  host.sendText('Hello from the host');
  await waitFor('the host\'s message on the page', () => hasMessage(page, '#messages li.host', 'Hello from the host'), 10000);
  const sent = await waitFor('the host to queue its message', () => host.events.find((e) => e.event === 'sent'));
  await waitFor('the server to confirm the host\'s message', () => host.events.some((e) => e.event === 'ack' && e.id === sent.id));

  await page.click('#draft');
  await page.type('#draft', 'Hello from the helper');
  await page.keyboard.press('Enter');
  await page.click('#asCode');
  if (!(await page.evaluate(() => document.getElementById('asCode').checked))) fail('"as code" is not checked');
  await page.click('#draft');
  await page.type('#draft', 'ls -l /tmp');
  await page.click('#send');
  await attachImage(png);
  const fromHelper = await waitFor('the helper\'s messages at the host', () => {
    const mine = host.messages.filter((m) => m.sender === 'helper');
    return mine.length >= 3 ? mine : null;
  });
  const [text, code, image] = fromHelper;
  if (text.kind !== 'text' || text.text !== 'Hello from the helper') fail(`text ${JSON.stringify(text)}`);
  if (code.kind !== 'code' || code.text !== 'ls -l /tmp') fail(`code ${JSON.stringify(code)}`);
  const bytes = Buffer.from(image.text, 'base64');
  if (image.kind !== 'image' || bytes.readUInt32BE(0) !== 0x89504e47) fail('image is not a PNG');
  if (bytes.readUInt32BE(16) > 1280 || bytes.readUInt32BE(20) > 1280) fail(`image not scaled: ${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`);
  if (image.text.length > 262144) fail('image too long');
  // Each message reaches the host once, its own included (relayed back by the server).
  const ids = host.messages.map((m) => m.id);
  if (new Set(ids).size !== ids.length) fail(`a message was reported twice: ${ids.join(', ')}`);
  const own = host.messages.filter((m) => m.sender === 'host');
  if (own.length !== 1 || own[0].id !== sent.id || own[0].text !== 'Hello from the host') {
    fail(`the host's own messages: ${JSON.stringify(own)}`);
  }
  await waitFor('the code message on the page', () => page.evaluate(() => !!document.querySelector('#messages li.helper[data-kind="code"] pre code')), 5000);
  await waitFor('the image message on the page', () => page.evaluate(() => !!document.querySelector('#messages li.helper[data-kind="image"] img')), 5000);

  // Direction overrides and isolates are shown neutralised, wherever they come from.
  host.sendText('report\u202Etxt.exe \u2067x\u2069');
  await waitFor('the neutralised name on the page', () => hasMessage(page, '#messages li.host', 'report\uFFFDtxt.exe \uFFFDx\uFFFD'), 10000);
  if (await hasMessage(page, '#messages', '\u202E')) fail('an override reached the page');
}

export async function expectCountdown(page) {
  const countdown = await page.evaluate(() => document.getElementById('countdown').textContent);
  if (!/^\d+:\d\d(:\d\d)? left$/.test(countdown)) fail(`countdown reads "${countdown}"`);
}

// The host ends the session: confirmed, and the page shows the end.
export async function expectEnd(page, host) {
  if (!(await host.end())) fail('end not confirmed');
  await waitFor('the page to show the end', async () => (await pageState(page)) === 'ended');
  const notice = await page.evaluate(() => {
    const overlay = document.getElementById('overlay');
    return overlay.hidden ? null : document.getElementById('overlayText').textContent;
  });
  if (!notice) fail('no end notice');
  console.log(`page shows: ${notice}`);
}

// A reload, with the token gone from the address, joins the same session again from the
// invite the tab kept, and shows the picture.
export async function expectReloadRejoins(page) {
  await page.reload();
  await waitFor('the reloaded page to join again', async () => (await pageState(page)) === 'connected');
  await waitFor('the reloaded page to draw the picture', () => page.evaluate(() => window.vantorel.video.drawn > 0));
  await expectAddressWithoutToken(page);
}
