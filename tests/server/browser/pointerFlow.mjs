// The pointer extension seen from the helper's page, with calls both Playwright (Chromium)
// and Puppeteer (Firefox) pages have: moving over the picture makes the host receive the
// pointer at the same place as fractions of the picture (fitted and in actual size), leaving
// it hides the pointer, a Shift-drag and a drag with "Draw" on (switched from the keyboard)
// make strokes the host receives, updates stay within 60 a second, strokes fade after 3 s,
// and "Clear" and Escape remove them on both sides.
import { fail, waitFor } from './harness.mjs';
import { saveScreenshot } from './helperFlow.mjs';

// The picture's box in CSS pixels.
const pictureBox = (page) => page.evaluate(() => {
  const r = document.getElementById('ink').getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});

const at = (box, fx, fy) => [box.x + fx * box.width, box.y + fy * box.height];
const near = (a, b) => Math.abs(a - b) <= 0.01;
const pointerStats = (page) => page.evaluate(() => window.vantorel.pointer);
// Pixels of the page's ink layer that are not transparent.
const inkPixels = (page) => page.evaluate(() => {
  const c = document.getElementById('ink');
  if (!c.width || !c.height) return 0;
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n += 1;
  return n;
});

async function expectHostPointerAt(host, fx, fy, what) {
  await waitFor(`the host to receive the pointer at ${fx},${fy} ${what}`, () => {
    const last = host.pointer.filter((m) => m.type === 'pointer').at(-1);
    return last && last.visible && near(last.x, fx) && near(last.y, fy);
  }, 10000);
}

async function drag(page, box, from, to, steps) {
  await page.mouse.move(...at(box, ...from));
  await page.mouse.down();
  await page.mouse.move(...at(box, ...to), { steps });
  await page.mouse.up();
}

// The strokes the host received since `since` (an index into host.pointer).
function hostStrokes(host, since) {
  const strokes = new Map();
  for (const m of host.pointer.slice(since)) {
    if (m.type !== 'ink') continue;
    const s = strokes.get(m.stroke) || { points: [], end: false };
    for (let i = 0; i < m.points.length; i += 2) s.points.push([m.points[i], m.points[i + 1]]);
    s.end = s.end || m.end;
    strokes.set(m.stroke, s);
  }
  return [...strokes.values()];
}

// `sweeps`: how many fast movements across the picture check the rate (WebKit's WebDriver
// takes a frame for each of their 61 moves, so its run does fewer).
export async function expectPointer(page, host, { sweeps = 5 } = {}) {
  await waitFor('the page to offer drawing', () => page.evaluate(() => !document.getElementById('draw').hidden), 10000);
  const names = await page.evaluate(() => ['draw', 'clearInk'].map((id) => {
    const b = document.getElementById(id);
    return [b.tagName, b.textContent, b.title];
  }));
  if (names[0][1] !== 'Draw' || names[1][1] !== 'Clear') fail(`drawing controls: ${JSON.stringify(names)}`);

  // Pointing, fitted and in actual size: the same fractions of the picture.
  let box = await pictureBox(page);
  await page.mouse.move(...at(box, 0.25, 0.5));
  await expectHostPointerAt(host, 0.25, 0.5, 'fitted');
  await page.click('#actualSize');
  await waitFor('actual size', async () => Math.abs((await pictureBox(page)).width - box.width) > 1, 5000);
  box = await pictureBox(page);
  await page.mouse.move(...at(box, 0.75, 0.2));
  await expectHostPointerAt(host, 0.75, 0.2, 'in actual size');
  await page.click('#actualSize');
  box = await pictureBox(page);
  await page.mouse.move(...at(box, 0.6, 0.6));
  await expectHostPointerAt(host, 0.6, 0.6, 'fitted again');
  await page.mouse.move(box.x - 20, box.y - 20);
  await waitFor('the host to hear the pointer left', () => host.pointer.at(-1)?.type === 'pointer' && host.pointer.at(-1).visible === false, 10000);

  // A fast continuous movement: at most 60 updates a second reach the socket, the rest coalesced.
  const before = await pointerStats(page);
  const started = Date.now();
  for (let i = 0; i < sweeps; i += 1) {
    await page.mouse.move(...at(box, 0.1, 0.1));
    await page.mouse.move(...at(box, 0.9, 0.9), { steps: 60 });
  }
  await expectHostPointerAt(host, 0.9, 0.9, 'after a fast movement');
  const after = await pointerStats(page);
  const seconds = (Date.now() - started) / 1000;
  const sent = after.pointerSent - before.pointerSent;
  console.log(`pointer: ${sent} updates sent in ${seconds.toFixed(2)} s (${(sent / seconds).toFixed(1)}/s), ${after.coalesced - before.coalesced} coalesced`);
  if (sent > seconds * 60 + 2) fail(`${sent} pointer updates in ${seconds} s: more than 60 a second`);
  // Events faster than the socket can take (200 in one task): only the newest goes out.
  const burst = await page.evaluate(async () => {
    const ink = document.getElementById('ink');
    const r = ink.getBoundingClientRect();
    const sentBefore = window.vantorel.pointer.pointerSent;
    for (let i = 0; i <= 200; i += 1) {
      ink.dispatchEvent(new PointerEvent('pointermove', {
        bubbles: true, pointerType: 'mouse', pointerId: 1, clientX: r.x + (0.3 + i / 1000) * r.width, clientY: r.y + 0.3 * r.height,
      }));
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
    return window.vantorel.pointer.pointerSent - sentBefore;
  });
  await expectHostPointerAt(host, 0.5, 0.3, 'after a burst of events');
  console.log(`pointer: a burst of 201 events in one task sent ${burst} updates`);
  if (burst > 2) fail(`a burst of 201 events sent ${burst} updates`);

  // A Shift-drag draws one stroke, drawn on the page at once and received whole by the host.
  let since = host.pointer.length;
  await page.keyboard.down('Shift');
  await drag(page, box, [0.1, 0.1], [0.5, 0.4], 20);
  await page.keyboard.up('Shift');
  if ((await pointerStats(page)).strokes !== 1) fail('the Shift-drag left no stroke on the page');
  if (await inkPixels(page) === 0) fail('the stroke is not drawn on the page');
  await saveScreenshot(page, 'pointer-ink');
  let strokes = [];
  await waitFor('the host to receive the stroke', () => {
    strokes = hostStrokes(host, since);
    return strokes.length === 1 && strokes[0].end;
  }, 10000);
  const first = strokes[0].points[0];
  const last = strokes[0].points.at(-1);
  if (!near(first[0], 0.1) || !near(first[1], 0.1) || !near(last[0], 0.5) || !near(last[1], 0.4)) {
    fail(`the host's stroke runs from ${first} to ${last}`);
  }

  // It fades: gone from the page 3 s after it ended.
  const fadeStarted = Date.now();
  await waitFor('the stroke to fade', async () => (await pointerStats(page)).strokes === 0, 8000, 50);
  const fadedAfter = Date.now() - fadeStarted;
  if (fadedAfter < 2000) fail(`the stroke went after ${fadedAfter} ms`);
  if (await inkPixels(page) !== 0) fail('a faded stroke is still drawn');

  // "Draw" switched on from the keyboard: a plain drag draws; "Clear" removes it on both sides.
  await page.focus('#draw');
  await page.keyboard.press('Enter');
  if (await page.evaluate(() => document.getElementById('draw').getAttribute('aria-pressed')) !== 'true') fail('Draw is not shown as on');
  since = host.pointer.length;
  await drag(page, box, [0.2, 0.7], [0.8, 0.7], 10);
  await waitFor('the host to receive the drawn stroke', () => hostStrokes(host, since).length === 1, 10000);
  const beforeClear = host.pointer.length;
  await page.click('#clearInk');
  if ((await pointerStats(page)).strokes !== 0) fail('Clear left strokes on the page');
  await waitFor('the host to receive the clear', () => host.pointer.slice(beforeClear).some((m) => m.type === 'inkClear'), 10000);

  // Escape removes them too.
  await drag(page, box, [0.3, 0.3], [0.35, 0.6], 5);
  if ((await pointerStats(page)).strokes !== 1) fail('the second drawn stroke is missing');
  const clears = host.pointer.filter((m) => m.type === 'inkClear').length;
  await page.keyboard.press('Escape');
  if ((await pointerStats(page)).strokes !== 0) fail('Escape left strokes on the page');
  await waitFor('the host to receive the second clear', () => host.pointer.filter((m) => m.type === 'inkClear').length === clears + 1, 10000);
  await page.click('#draw');
  if (await page.evaluate(() => document.getElementById('draw').getAttribute('aria-pressed')) !== 'false') fail('Draw is still shown as on');
  console.log(`pointer and ink: passed (the stroke faded after ${fadedAfter} ms)`);
}
