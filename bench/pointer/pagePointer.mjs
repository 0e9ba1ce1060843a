// The helper's side of bench_pointer_latency's page run: headless Chromium opens the invite,
// waits until the page offers drawing, then moves the mouse over the picture (through the
// DevTools protocol's input events, as a person's mouse arrives) `count` times at 60 a second,
// in left-to-right sweeps of `places` places `step` apart from `first` at half height.
// The page's own pointermove events are noted (their time on the wall clock:
// performance.timeOrigin + event.timeStamp, in ms since the epoch, and the place as the page
// computes it); the host's side reads them from the last line, after "moving".
//   node pagePointer.mjs <invite> <node_modules> <count> <places> <first> <step>
// Every wait is bounded.
import { launchBrowser, waitFor } from '../../tests/server/browser/harness.mjs';

const [invite, nodeModules, countText, placesText, firstText, stepText] = process.argv.slice(2);
const count = Number(countText);
const places = Number(placesText);
const first = Number(firstText);
const step = Number(stepText);

const browser = await launchBrowser(nodeModules);
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(invite);
  await waitFor('the page to offer drawing', () => page.evaluate(() => !document.getElementById('draw').hidden), 20000);
  const box = await waitFor('the picture to have a size', () => page.evaluate(() => {
    const r = document.getElementById('ink').getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
  }), 20000);
  await page.evaluate(() => {
    const ink = document.getElementById('ink');
    window.benchEvents = [];
    ink.addEventListener('pointermove', (e) => {
      const r = ink.getBoundingClientRect();
      window.benchEvents.push([(e.clientX - r.left) / r.width, performance.timeOrigin + e.timeStamp]);
    });
  });
  // The page's wall clock against this process's (both CLOCK_REALTIME), for the record.
  const before = Date.now();
  const pageNow = await page.evaluate(() => performance.timeOrigin + performance.now());
  const after = Date.now();
  console.log(`clock page-minus-node ${(pageNow - (before + after) / 2).toFixed(2)} ms (read in ${after - before} ms)`);
  console.log('moving');
  const started = performance.now();
  for (let i = 0; i < count; i += 1) {
    const due = started + (i * 1000) / 60;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    await page.mouse.move(box.x + (first + (i % places) * step) * box.width, box.y + 0.5 * box.height);
  }
  await new Promise((r) => setTimeout(r, 500));  // the last ones land
  const events = await page.evaluate(() => window.benchEvents);
  console.log(JSON.stringify({ events }));
} finally {
  await browser.close();
}
