// End to end in headless Chromium: a host shares frames of known colours and
// a tone; the helper page opened from the invite takes the token out of the
// address bar, shows the colours within 3 levels, receives and plays the audio,
// chats both ways (text from the host, text, code and an image from the helper),
// rejoins on a reload, says when sound could not start and starts it on the
// retry, and shows the end once the host ends the session.
// The picture fills its area at the stream's aspect ratio at several window
// sizes, shows one stream pixel per screen pixel in actual size (scrolled by
// the keyboard when larger than the area), and goes full screen and back; the
// page loads its icon, and nothing fails in the console or the network.
// Beyond the session: axe-core finds nothing serious or critical before the page connects,
// with video, with chat, in a tab that lost the session to another and at the end; Tab reaches
// every control with a visible focus ("Image…" opens the file chooser from the keyboard);
// "Turn on sound" shows only while the host shares sound, Mute stands in for it once sound
// plays, and the header keeps its height; the German catalogue is complete and the page shows
// in German for a German browser (plural forms and numbers included); in the 40 % longer and
// the right-to-left pseudo-languages nothing spills; the tab that lost the session says what to
// do and takes it back with "Use this tab".
// The picture's delay: shown with its accessible name, plausible on loopback (the server's
// instant of each frame against its clock by the statuses' serverNow), and the sign that the
// link is the limit appears above the threshold and goes again below it.
// Remote control (controlFlow.mjs), in a session of its own with a scripted host socket: the
// controls per state and the events a granted page sends; its key table agrees with the C++ one.
// The host is page_test_host: the app's HostConnection and x264 ScreenVideo.
// helperFirefox.test.mjs runs the checks of helperFlow.mjs in Firefox.
//   node helperPage.test.mjs <vantorel-server> <web root> <node_modules> <page_test_host>
import { deviceToken, launchBrowser, pngFile, startPrometheus, startServer, waitFor, fail } from './harness.mjs';
import {
  expectAddressWithoutToken, expectChat, expectColours, expectCountdown, expectReloadRejoins, expectSoundAfterClick,
  expectSoundFailureShown, expectTone, join, pageState, saveScreenshot, watchFailures,
} from './helperFlow.mjs';
import { HostProcess } from './hostProcess.mjs';
import { expectPointer } from './pointerFlow.mjs';
import { expectRemoteControl, expectSameKeyTables } from './controlFlow.mjs';
import {
  expectAccessible, expectCompleteCatalogues, expectKeyboardPath, expectLayoutHolds, expectMute,
  expectSoundOfferFollowsHost, headerHeight,
} from './pageChecks.mjs';

const [serverBinary, webRoot, nodeModules, hostTool] = process.argv.slice(2);
if (!serverBinary || !webRoot || !nodeModules || !hostTool) {
  fail('usage: helperPage.test.mjs <server> <web root> <node_modules> <page_test_host>');
}

const stream = { width: 640, height: 360 };

// The picture's and its area's boxes in CSS pixels, and the area's scrolling.
function measure(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const area = document.getElementById('pictureArea');
    return {
      canvas: box(document.getElementById('canvas')),
      area: box(area),
      scroll: { left: area.scrollLeft, top: area.scrollTop, width: area.scrollWidth, height: area.scrollHeight,
        clientWidth: area.clientWidth, clientHeight: area.clientHeight },
      ratio: window.devicePixelRatio,
    };
  });
}

// What is wrong with a fitted picture, or null: inside the area, touching two opposite
// sides of it, centred, at the stream's aspect ratio (within a pixel of rounding).
function unfitted({ canvas, area }) {
  const sides = [canvas.x - area.x, area.x + area.width - (canvas.x + canvas.width),
    canvas.y - area.y, area.y + area.height - (canvas.y + canvas.height)];
  if (sides.some((gap) => gap < -0.5)) return `outside its area by ${-Math.min(...sides)}px`;
  const fillsWidth = sides[0] + sides[1] <= 1;
  const fillsHeight = sides[2] + sides[3] <= 1;
  if (!fillsWidth && !fillsHeight) return 'fills neither the width nor the height';
  if (Math.abs(sides[0] - sides[1]) > 1 || Math.abs(sides[2] - sides[3]) > 1) return `not centred: gaps ${sides.join(', ')}`;
  if (Math.abs(canvas.width * stream.height - canvas.height * stream.width) > Math.max(stream.width, stream.height)) {
    return `aspect ratio ${canvas.width / canvas.height}`;
  }
  return null;
}

async function expectFitted(page, what) {
  let last;
  await waitFor(`the picture to fit ${what}`, async () => {
    last = await measure(page);
    return !unfitted(last);
  }, 5000).catch(() => fail(`picture ${what}: ${unfitted(last)} (${JSON.stringify(last)})`));
  return last;
}

// The delay label: visible with its name and a number of milliseconds that loopback makes
// small (the server's clock read from its statuses, the frames' instants from the server); no
// sign of a slow link. Then the sign itself, fed delays above and below its threshold.
async function expectDelayShown(page) {
  await waitFor('the picture\'s delay to show', () => page.evaluate(() => window.vantorel.delay.median !== null), 10000);
  const shown = await page.evaluate(() => {
    const label = document.getElementById('delay');
    return { text: label.textContent, hidden: label.hidden, role: label.getAttribute('role'), name: label.getAttribute('aria-label'),
      sign: document.getElementById('slowLink').textContent, ...window.vantorel.delay };
  });
  console.log(`picture delay: ${JSON.stringify(shown)}`);
  const match = /^Delay (\d+) ms$/.exec(shown.text);
  if (shown.hidden || !match || shown.name !== 'Delay of the picture' || shown.role !== 'timer') fail(`delay label ${JSON.stringify(shown)}`);
  const ms = Number(match[1]);
  if (ms !== shown.median || ms < 0 || ms > 300) fail(`implausible delay on loopback: ${ms} ms (${JSON.stringify(shown)})`);
  if (shown.sign !== '' || shown.slow) fail(`slow-link sign on loopback: "${shown.sign}"`);
  const sign = await page.evaluate(async () => {
    const { Delay, slowMs } = await import('/web/delay.js');
    const { t } = await import('/web/i18n.js');
    const label = document.createElement('p');
    const signElement = document.createElement('p');
    const delay = new Delay({ label, sign: signElement, text: t });
    const serverNow = 1_000_000;
    delay.serverClock(serverNow);
    // A frame that reached the server well before the server's now: slow; then one that
    // reached it just now (in a new second of samples): not.
    const seen = [];
    delay.drawn(serverNow - slowMs - 300);
    seen.push({ text: label.textContent, sign: signElement.textContent });
    delay.shownAt = -Infinity;
    delay.samples = [];
    delay.drawn(serverNow);
    seen.push({ text: label.textContent, sign: signElement.textContent });
    return { seen };
  });
  if (!/^Delay \d+ ms$/.test(sign.seen[0].text) || Number(/\d+/.exec(sign.seen[0].text)[0]) < 700
    || sign.seen[0].sign !== 'Slow connection: the picture arrives late') fail(`slow sign not shown: ${JSON.stringify(sign.seen[0])}`);
  if (sign.seen[1].sign !== '' || Number(/\d+/.exec(sign.seen[1].text)[0]) > 100) fail(`slow sign not cleared: ${JSON.stringify(sign.seen[1])}`);
  // How the sign looks in the header (for the screenshot): the page's own label and sign, fed
  // one late frame; the page's own delay takes the label back at its next update.
  await page.evaluate(async () => {
    const { Delay, slowMs } = await import('/web/delay.js');
    const { t } = await import('/web/i18n.js');
    const delay = new Delay({ label: document.getElementById('delay'), sign: document.getElementById('slowLink'), text: t });
    delay.serverClock(1_000_000);
    delay.drawn(1_000_000 - slowMs - 300);
  });
  await saveScreenshot(page, 'chromium-slow-link');
  await page.evaluate(() => { document.getElementById('slowLink').textContent = ''; });
}

await expectCompleteCatalogues(webRoot, ['de']);
await expectSameKeyTables(webRoot);
const server = await startServer(serverBinary, webRoot, { extraArgs: ['--metrics-listen', '127.0.0.1:0'] });
let browser;
let host;
let prometheus;
try {
  if (!server.metricsPort) fail('the server did not report its metrics port');
  // A real Prometheus scrapes the server's metrics listener during the whole session.
  prometheus = await startPrometheus(`127.0.0.1:${server.metricsPort}`);
  const token = await deviceToken(server.url);
  host = new HostProcess(hostTool, server.url);
  await host.start(token);
  browser = await launchBrowser(nodeModules);

  // Before the page connects: its session socket gets no answer.
  const early = await browser.newPage();
  await early.routeWebSocket(/\/ws\//, () => {});
  await early.goto(host.invite);
  await waitFor('the page to show that it connects', async () => (await pageState(early)) === 'connecting', 5000);
  await expectAccessible(early, nodeModules, 'before the page connects');
  await early.close();

  const page = await browser.newPage();
  const failures = watchFailures(page);
  // File choosers are caught from the start: the driver turns the interception on some time
  // after the first listener appears, which can miss a chooser opened at once.
  const choosers = [];
  page.on('filechooser', (chooser) => choosers.push(chooser));
  await join(page, host);
  await expectAddressWithoutToken(page);
  await expectColours(page, host);
  await expectAccessible(page, nodeModules, 'connected with video');
  await expectKeyboardPath(page, ['sound', 'draw', 'clearInk', 'actualSize', 'fullScreen', 'messages', 'draft', 'asCode', 'pickImage', 'send']);
  const video = await page.evaluate(() => window.vantorel.video);
  if (video.width !== 640 || video.height !== 360) fail(`frame size ${video.width}x${video.height}`);
  await expectDelayShown(page);
  if (await page.evaluate(() => window.vantorel.state) !== 'connected') fail('page is not in the connected state');

  // The page's icon is an image the browser can draw.
  const icon = await page.evaluate(async () => {
    const image = new Image();
    image.src = document.querySelector('link[rel="icon"]').href;
    await image.decode();
    return [image.naturalWidth, image.naturalHeight];
  });
  if (icon[0] < 16 || icon[0] !== icon[1]) fail(`icon of ${icon.join('x')}`);

  // Fitted by default: larger than the stream when the area is, smaller when it is not,
  // touching the sides or the top and bottom as the area's shape asks.
  const windows = [
    { width: 1400, height: 900, limit: 'width', scale: 'up' },
    { width: 1700, height: 560, limit: 'height', scale: 'up' },
    { width: 900, height: 520, limit: 'width', scale: 'down' },
  ];
  for (const size of windows) {
    await page.setViewportSize(size);
    const what = `in a ${size.width}x${size.height} window`;
    const { canvas, area } = await expectFitted(page, what);
    const limit = area.width / area.height < stream.width / stream.height ? 'width' : 'height';
    const scale = canvas.width > stream.width ? 'up' : 'down';
    if (limit !== size.limit || scale !== size.scale) fail(`${what} the area ${area.width}x${area.height} is not the case meant`);
    console.log(`${what}: picture ${canvas.width}x${canvas.height} in an area of ${area.width}x${area.height}`);
  }

  // Actual size, switched on from the keyboard: stream pixels, centred in a large area,
  // scrolled (by the keyboard too) in a small one, every edge reachable.
  const actualSize = page.getByRole('button', { name: 'Actual size' });
  await actualSize.focus();
  await page.keyboard.press('Enter');
  if (await actualSize.getAttribute('aria-pressed') !== 'true') fail('actual size is not shown as on');
  let m = await measure(page);
  if (m.canvas.width !== stream.width || m.canvas.height !== stream.height) fail(`actual size ${m.canvas.width}x${m.canvas.height}`);
  if (m.scroll.width <= m.scroll.clientWidth) fail(`a ${m.scroll.clientWidth}px wide area does not scroll`);
  if (m.canvas.x < m.area.x - 0.5 || m.canvas.y < m.area.y - 0.5) fail(`the picture's start is cut off: ${JSON.stringify(m)}`);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  if (await page.evaluate(() => document.activeElement.id) !== 'pictureArea') fail('the scrolled picture is not in the tab order');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  m = await waitFor('the keyboard to scroll the picture', async () => {
    const now = await measure(page);
    return now.scroll.left > 0 ? now : null;
  }, 5000);
  await page.evaluate(() => {
    const area = document.getElementById('pictureArea');
    area.scrollLeft = area.scrollWidth;
    area.scrollTop = area.scrollHeight;
  });
  m = await measure(page);
  if (Math.abs(m.canvas.x + m.canvas.width - (m.area.x + m.scroll.clientWidth)) > 1) fail(`the picture's right edge is out of reach: ${JSON.stringify(m)}`);
  await page.setViewportSize({ width: 1400, height: 900 });
  m = await measure(page);
  if (m.canvas.width !== stream.width || m.scroll.width !== m.scroll.clientWidth || Math.abs(m.canvas.x - m.area.x - (m.area.width - m.canvas.width) / 2) > 1) {
    fail(`actual size in a large area: ${JSON.stringify(m)}`);
  }
  // On a display with two device pixels per CSS pixel a stream pixel is still one device pixel.
  // (The emulated ratio reaches the page's media queries only with a change of size, so the
  // window narrows too.)
  const devtools = await page.context().newCDPSession(page);
  await devtools.send('Emulation.setDeviceMetricsOverride', { width: 1300, height: 900, deviceScaleFactor: 2, mobile: false });
  m = await waitFor('the picture at two device pixels per CSS pixel', async () => {
    const now = await measure(page);
    return now.ratio === 2 && now.canvas.width === stream.width / 2 ? now : null;
  }, 5000).catch(async () => fail(`actual size at ratio 2: ${JSON.stringify(await measure(page))}`));
  if (m.canvas.height !== stream.height / 2) fail(`actual size at ratio 2: ${JSON.stringify(m)}`);
  await devtools.send('Emulation.clearDeviceMetricsOverride');
  await devtools.detach();
  await page.setViewportSize({ width: 1400, height: 900 });
  await actualSize.click();
  if (await actualSize.getAttribute('aria-pressed') !== 'false') fail('actual size is still shown as on');
  await expectFitted(page, 'after actual size');

  // Full screen and back with Escape; the button's name follows. Headless Chromium
  // leaves the Escape key to the page, so here the page's own handler leaves; a
  // desktop browser leaves on its own.
  await page.getByRole('button', { name: 'Full screen' }).click();
  await waitFor('full screen', () => page.evaluate(() => document.fullscreenElement?.id === 'screen'), 5000);
  await page.getByRole('button', { name: 'Exit full screen' }).waitFor({ timeout: 5000 });
  await expectFitted(page, 'in full screen');
  const screen = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return [r.x, r.y, r.width, r.height, window.innerWidth, window.innerHeight];
  });
  if (screen[0] !== 0 || screen[1] !== 0 || screen[2] !== screen[4] || screen[3] !== screen[5]) {
    fail(`in full screen the screen's box is ${screen.slice(0, 4).join(',')} in a ${screen[4]}x${screen[5]} window`);
  }
  await page.keyboard.press('Escape');
  await waitFor('full screen to end', async () => (await page.evaluate(() => document.fullscreenElement)) === null, 5000);
  await page.getByRole('button', { name: 'Full screen' }).waitFor({ timeout: 5000 });
  await expectFitted(page, 'after full screen');

  // The helper points and draws; the host receives it through the server.
  await expectPointer(page, host);
  // A finger (Chromium's touch input through DevTools): a touch points while down and leaves no
  // pointer behind; with Draw on, a touch drag draws a stroke.
  {
    const touch = await page.context().newCDPSession(page);
    await touch.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const box = await page.evaluate(() => {
      const r = document.getElementById('ink').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    const at = (fx, fy) => [{ x: box.x + fx * box.width, y: box.y + fy * box.height, id: 1 }];
    const send = (type, points) => touch.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    let since = host.pointer.length;
    await send('touchStart', at(0.3, 0.3));
    await send('touchMove', at(0.35, 0.3));
    await waitFor('the host to receive the touch\'s place', () => host.pointer.slice(since)
      .some((m) => m.type === 'pointer' && m.visible && Math.abs(m.x - 0.35) <= 0.01), 10000);
    await send('touchEnd', []);
    await waitFor('the lifted finger to hide the pointer', () => host.pointer.at(-1)?.type === 'pointer' && !host.pointer.at(-1).visible, 10000);
    await page.click('#draw');
    since = host.pointer.length;
    await send('touchStart', at(0.2, 0.8));
    for (let i = 1; i <= 10; i += 1) await send('touchMove', at(0.2 + i * 0.05, 0.8));
    await send('touchEnd', []);
    await waitFor('the host to receive the touch stroke', () => host.pointer.slice(since)
      .some((m) => m.type === 'ink' && m.end), 10000);
    const inks = host.pointer.slice(since).filter((m) => m.type === 'ink');
    const xs = inks.flatMap((m) => m.points.filter((_, i) => i % 2 === 0));
    if (Math.min(...xs) > 0.21 || Math.max(...xs) < 0.69) fail(`the touch stroke spans ${Math.min(...xs)}..${Math.max(...xs)}`);
    await touch.send('Emulation.setTouchEmulationEnabled', { enabled: false });
    await page.click('#clearInk');
    await page.click('#draw');
    await touch.detach();
    console.log('touch: points while down, draws with Draw on: passed');
  }
  await expectFitted(page, 'after pointing');

  // Sound is offered while the host shares it, and starts with the one click browsers require.
  await expectSoundOfferFollowsHost(page, host);
  const headerBefore = await headerHeight(page);
  await expectSoundAfterClick(page);
  // This browser decodes Opus: the page declared it, so the host sends the tone as Opus.
  await expectTone(page, 'opus');
  await expectMute(page, headerBefore);
  // The image goes through the keyboard: Tab to "Image…", Enter opens the file chooser.
  const attachByKeyboard = async (png) => {
    await page.focus('#asCode');
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement.id) !== 'pickImage') fail('Tab from "Code" does not reach "Image…"');
    const before = choosers.length;
    await page.keyboard.press('Enter');
    await waitFor('Enter on "Image…" to open the file chooser', () => choosers.length > before, 5000);
    await choosers[choosers.length - 1].setFiles({ name: 'shot.png', mimeType: 'image/png', buffer: png });
  };
  await expectChat(page, host, attachByKeyboard, pngFile('yellow', 1600, 900));
  await expectAccessible(page, nodeModules, 'with chat');
  await expectCountdown(page);

  // A reload joins again from the invite the tab kept. This time the first AudioContext
  // stays suspended and its resume never settles: what Firefox without a sound output does
  // (helperFirefox.test.mjs meets that for real; Chromium starts sound without an output
  // device). The page says so, and the retry, with a new context, starts the sound.
  // The reloaded page has no AudioDecoder, as an older browser: it does not declare Opus
  // and gets the tone as PCM from then on.
  await page.addInitScript(() => {
    delete window.AudioDecoder;
    const Original = window.AudioContext;
    let first = true;
    window.AudioContext = class extends Original {
      constructor(...args) {
        super(...args);
        if (!first) return;
        first = false;
        Object.defineProperty(this, 'state', { get: () => 'suspended' });
        this.resume = () => new Promise(() => {});
      }
    };
  });
  await expectReloadRejoins(page);
  await expectSoundFailureShown(page);
  await saveScreenshot(page, 'chromium-sound-failed');
  await expectSoundAfterClick(page);
  await expectTone(page, 'pcm');
  await saveScreenshot(page, 'chromium-session');
  const englishHeader = await headerHeight(page);

  // A German browser opens the same invite: the page is German, and the English tab, which
  // lost the session to it, says so and what to do.
  const german = await browser.newContext({ locale: 'de-DE', viewport: { width: 1400, height: 900 } });
  const dePage = await german.newPage();
  const deFailures = watchFailures(dePage);
  await join(dePage, host);
  await waitFor('the English tab to show that the session moved', async () => (await pageState(page)) === 'failed', 10000);
  const moved = await page.evaluate(() => ({
    text: document.getElementById('overlayText').textContent,
    hint: document.getElementById('overlayHint').textContent,
    button: !document.getElementById('useThisTab').hidden,
    focused: document.activeElement.id,
  }));
  if (moved.text !== 'The session moved to another tab or window' || !/use this tab instead/.test(moved.hint) || !moved.button
    || moved.focused !== 'overlay') {
    fail(`the tab that lost the session shows ${JSON.stringify(moved)}`);
  }
  await expectAccessible(page, nodeModules, 'in the tab that lost the session');
  await saveScreenshot(page, 'chromium-moved');
  await waitFor('the German page to draw the picture', () => dePage.evaluate(() => window.vantorel.video.drawn > 0));
  const de = await dePage.evaluate(async () => {
    const { t } = await import('/web/i18n.js');
    return {
      lang: document.documentElement.lang,
      title: document.title,
      status: document.getElementById('status').textContent,
      sound: document.getElementById('sound').textContent,
      countdown: document.getElementById('countdown').textContent,
      senders: [...document.querySelectorAll('#messages .sender')].map((e) => e.textContent),
      placeholder: document.getElementById('draft').placeholder,
      one: t('chat.waiting', { count: 1 }),
      three: t('chat.waiting', { count: 3 }),
      limit: t('chat.tooLong', { limit: 16384 }),
      delay: t('delay.value', { ms: 1250 }),
      delayName: document.getElementById('delay').getAttribute('aria-label'),
    };
  });
  const expectedGerman = {
    lang: 'de', title: 'Vantorel – Hilfe', status: 'Verbunden', sound: 'Ton einschalten',
    placeholder: 'Nachricht schreiben, Bild einfügen oder hierher ziehen',
    one: '1 Nachricht wartet auf die Verbindung.', three: '3 Nachrichten warten auf die Verbindung.',
    limit: 'Nachrichten dürfen höchstens 16.384 Byte lang sein.',
    delay: 'Verzögerung 1.250 ms', delayName: 'Verzögerung des Bildes',
  };
  for (const [key, value] of Object.entries(expectedGerman)) if (de[key] !== value) fail(`German ${key}: "${de[key]}", not "${value}"`);
  if (!/^noch \d+:\d\d$/.test(de.countdown)) fail(`German countdown "${de.countdown}"`);
  if (!de.senders.includes('Gastgeber') || !de.senders.includes('Sie')) fail(`German senders ${de.senders.join(', ')}`);
  console.log(`in German: ${de.status}; ${de.sound}; ${de.countdown}; ${de.one} / ${de.three}`);
  await expectAccessible(dePage, nodeModules, 'in German');
  await expectLayoutHolds(dePage, 'in German');
  await saveScreenshot(dePage, 'chromium-german');

  // Texts 40 % longer, and right to left: nothing spills, the header keeps its height.
  for (const [locale, dir] of [['en-XA', 'ltr'], ['ar-XB', 'rtl']]) {
    const context = await browser.newContext({ locale, viewport: { width: 1100, height: 700 } });
    const pseudo = await context.newPage();
    await join(pseudo, host);
    const shown = await pseudo.evaluate(() => [document.documentElement.dir, document.getElementById('sound').textContent]);
    if (shown[0] !== dir || !shown[1].startsWith('[')) fail(`${locale}: dir ${shown[0]}, sound button "${shown[1]}"`);
    await expectLayoutHolds(pseudo, locale);
    if (await headerHeight(pseudo) !== englishHeader) fail(`${locale}: the header is ${await headerHeight(pseudo)} px, in English ${englishHeader}`);
    await saveScreenshot(pseudo, `chromium-${locale}`);
    await context.close();
  }
  if (deFailures.length) fail(`failures on the German page: ${deFailures.join('; ')}`);
  await german.close();

  // Remote control in a session of its own, with a scripted host that declares it.
  {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await expectRemoteControl(await context.newPage(), server.url, await deviceToken(server.url, 'control@example.com'), nodeModules);
    await context.close();
  }

  // "Use this tab" takes the session back.
  await page.click('#useThisTab');
  await waitFor('the English tab to join again', async () => (await pageState(page)) === 'connected');
  await waitFor('the English tab to draw the picture again', () => page.evaluate(() => window.vantorel.video.drawn > 0));

  // Prometheus, scraping since the start, has the session's series: video relayed to the page,
  // a helper connected (checked late, so that its first scrapes have come meanwhile).
  const scrapeWait = Date.now();
  await waitFor('Prometheus to have the session', async () =>
    (await prometheus.query('vantorel_relayed_frames_total{channel="video",job="vantorel"}')) > 0 &&
    (await prometheus.query('vantorel_helpers_connected')) === 1 &&
    (await prometheus.query('vantorel_rooms_open')) === 1, 30000)
    .catch(() => fail(`Prometheus never had the session's series:\n${prometheus.log()}`));
  console.log(`Prometheus: ${await prometheus.query('vantorel_relayed_bytes_total{channel="video"}')} video bytes relayed ` +
    `(waited ${Date.now() - scrapeWait} ms for its scrape)`);
  // The host ends the session while the picture is full screen: confirmed, and the
  // page leaves full screen to show the end.
  await page.getByRole('button', { name: 'Full screen' }).click();
  await waitFor('full screen', () => page.evaluate(() => document.fullscreenElement?.id === 'screen'), 5000);
  if (!(await host.end())) fail('end not confirmed');
  await waitFor('the page to show the end', async () => (await pageState(page)) === 'ended');
  await waitFor('full screen to end with the session', async () => (await page.evaluate(() => document.fullscreenElement)) === null, 5000);
  if (await page.isHidden('#overlay')) fail('no end notice');
  console.log(`page shows: ${await page.textContent('#overlayText')} ${await page.textContent('#overlayHint')}`);
  await expectAccessible(page, nodeModules, 'at the end');
  await saveScreenshot(page, 'chromium-ended');
  if (failures.length) fail(`failures on the page, in the console or the network: ${failures.join('; ')}`);
  console.log('helper page end-to-end: passed');
} catch (error) {
  console.error(error.stack || String(error));
  if (host) console.error(`--- host events ---\n${host.events.map((e) => JSON.stringify(e).slice(0, 300)).join('\n')}\n--- host log ---\n${host.log}`);
  console.error(`--- server log ---\n${server.log()}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (prometheus) await prometheus.stop();
  await server.stop();
}
