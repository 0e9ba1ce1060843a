// Checks of the helper page in Chromium (playwright-core) beyond the session itself: axe-core
// on a page state, the keyboard's path through every control with a visible focus, the sound
// controls for a host with and without sound, the header's height, the translation
// catalogues, and a layout that survives longer texts and right to left.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fail, waitFor } from './harness.mjs';

// axe-core on the page as it is now; fails on any serious or critical violation and prints the
// rest. The script goes in through the driver, which the page's Content-Security-Policy does not
// govern.
export async function expectAccessible(page, nodeModules, state) {
  const loaded = await page.evaluate(() => typeof window.axe === 'object');
  if (!loaded) await page.evaluate(readFileSync(join(nodeModules, 'axe-core', 'axe.min.js'), 'utf8'));
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  const grave = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  const rest = violations.filter((v) => !grave.includes(v));
  console.log(`axe-core, ${state}: ${grave.length} serious or critical, ${rest.length} other`
    + `${rest.length ? ` (${rest.map((v) => `${v.id}: ${v.impact} at ${v.nodes.join(', ')}`).join('; ')})` : ''}`);
  if (grave.length) fail(`axe-core finds, ${state}: ${JSON.stringify(grave, null, 1)}`);
}

// Tab from the top of the page reaches every control in order, each with a visible outline of at
// least 2 px; Shift+Tab goes back. Returns the ids in the order Tab met them.
export async function expectKeyboardPath(page, expected) {
  await page.evaluate(() => {
    document.activeElement?.blur();
    window.getSelection()?.removeAllRanges();
  });
  await page.focus('body');
  const met = [];
  for (let i = 0; i < expected.length + 6 && met.length < expected.length; i++) {
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const style = getComputedStyle(e);
      return { id: e.id, outline: style.outlineStyle, width: parseFloat(style.outlineWidth), visible: e.matches(':focus-visible') };
    });
    if (!focused) continue;
    if (!focused.visible || focused.outline === 'none' || focused.width < 2) fail(`#${focused.id} has no visible focus: ${JSON.stringify(focused)}`);
    met.push(focused.id);
  }
  if (JSON.stringify(met) !== JSON.stringify(expected)) fail(`Tab meets ${met.join(', ')}; expected ${expected.join(', ')}`);
  await page.keyboard.press('Shift+Tab');
  const back = await page.evaluate(() => document.activeElement.id);
  if (back !== expected[expected.length - 2]) fail(`Shift+Tab from #${expected[expected.length - 1]} goes to #${back}`);
  console.log(`keyboard path: ${met.join(' → ')}`);
  return met;
}

export const headerHeight = (page) => page.evaluate(() => document.querySelector('header').getBoundingClientRect().height);

const soundView = (page) => page.evaluate(() => {
  const shown = (id) => { const e = document.getElementById(id); return !e.hidden && e.getClientRects().length > 0; };
  return { turnOn: shown('sound'), mute: shown('mute'), note: shown('soundNote') ? document.getElementById('soundNote').textContent : null };
});

// A host without sound: no "Turn on sound", a plain note instead; with sound again the button is
// back. The header keeps its height throughout.
export async function expectSoundOfferFollowsHost(page, host) {
  const height = await headerHeight(page);
  await host.setSound(false);
  const without = await waitFor('the page to say that there is no sound', async () => {
    const now = await soundView(page);
    return now.note && !now.turnOn && !now.mute ? now : null;
  }, 10000);
  if (without.note !== 'The host is not sharing sound.') fail(`the no-sound note reads "${without.note}"`);
  if (await headerHeight(page) !== height) fail(`the header changes from ${height} to ${await headerHeight(page)} px without sound`);
  await host.setSound(true);
  await waitFor('"Turn on sound" to come back', async () => {
    const now = await soundView(page);
    return now.turnOn && !now.note;
  }, 10000);
  console.log(`sound offer follows the host; the header stays ${height} px`);
}

// Once sound plays the Mute switch stands in for the button, and mutes; the header keeps its height.
export async function expectMute(page, heightBefore) {
  const view = await soundView(page);
  if (!view.mute || view.turnOn) fail(`while sound plays: ${JSON.stringify(view)}`);
  if (await headerHeight(page) !== heightBefore) fail(`the header goes from ${heightBefore} to ${await headerHeight(page)} px once sound plays`);
  await page.click('#mute');
  const muted = await page.evaluate(() => [document.getElementById('mute').getAttribute('aria-pressed'), window.vantorel.audio.muted]);
  if (muted[0] !== 'true' || muted[1] !== true) fail(`after Mute: ${muted}`);
  await page.click('#mute');
  const unmuted = await page.evaluate(() => window.vantorel.audio.muted);
  if (unmuted !== false) fail('a second click does not unmute');
}

// Every translation has every key of the English source, the same {placeholders}, and for a
// text with plural forms one per plural category of its language.
export async function expectCompleteCatalogues(webRoot, languages) {
  // The catalogues are the page's ES modules with a .js name: imported from their text, since
  // Debian 12's Node.js (18) reads a .js file outside a "type": "module" package as CommonJS.
  const load = async (name) => {
    const text = readFileSync(join(webRoot, 'locales', `${name}.js`), 'utf8');
    return (await import(`data:text/javascript;charset=utf-8,${encodeURIComponent(text)}`)).default;
  };
  const english = await load('en');
  const names = (text) => [...text.matchAll(/\{([a-z]+)\}/g)].map((m) => m[1]).sort().join(',');
  for (const language of languages) {
    const catalogue = await load(language);
    const categories = new Intl.PluralRules(language).resolvedOptions().pluralCategories;
    for (const [key, source] of Object.entries(english)) {
      const text = catalogue[key];
      if (text === undefined) fail(`${language} has no "${key}"`);
      if (typeof source === 'string') {
        if (typeof text !== 'string') fail(`${language} "${key}" is not a text`);
        if (names(text) !== names(source)) fail(`${language} "${key}" fills {${names(text)}}, English {${names(source)}}`);
      } else {
        for (const category of categories) {
          if (typeof text[category] !== 'string') fail(`${language} "${key}" has no "${category}" form`);
          if (names(text[category]) !== names(source.other)) fail(`${language} "${key}" ${category} fills other values`);
        }
      }
    }
    for (const key of Object.keys(catalogue)) if (!(key in english)) fail(`${language} has "${key}", which English has not`);
    console.log(`the ${language} catalogue has all ${Object.keys(english).length} texts (plural forms: ${categories.join(', ')})`);
  }
}

// Nothing overflows: no element's text is cut or spills out of its box, and the page does not
// scroll sideways. `what` names the case in the failure.
export async function expectLayoutHolds(page, what) {
  const problems = await page.evaluate(() => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth + 1) found.push(`the page is ${root.scrollWidth} px wide in ${root.clientWidth}`);
    const boxes = document.querySelectorAll('header, header *, #pictureControls, #pictureControls *, #composer, #composer *, #overlay .notice *');
    for (const e of boxes) {
      if (e.getClientRects().length === 0 || e.tagName === 'TEXTAREA' || e.closest('.visually-hidden')) continue;
      if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'auto') found.push(`#${e.id || e.tagName} spills: ${e.scrollWidth} > ${e.clientWidth}`);
      const r = e.getBoundingClientRect();
      if (r.right > window.innerWidth + 1 || r.left < -1) found.push(`#${e.id || e.tagName} leaves the window (${r.left}..${r.right})`);
    }
    return found;
  });
  if (problems.length) fail(`${what}: ${problems.join('; ')}`);
}
