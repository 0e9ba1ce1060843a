// The page's texts. English is the source (locales/en.js); a catalogue per language holds the
// translations under the same keys, with a text per plural category (Intl.PluralRules) where
// a number goes in. The language is the first of the browser's languages (navigator.languages)
// that has a catalogue, by exact tag and then by its base language; else English.
// Two pseudo-languages check the layout without a translator: "en-XA" (accented and about
// 40 % longer) and "ar-XB" (the same, laid out right to left).
// Texts in the HTML carry their key: data-i18n (text), data-i18n-label (aria-label),
// data-i18n-placeholder; translate() fills them in.
import english from './locales/en.js';

// Only these files are ever loaded: the tag never becomes part of a path.
const catalogues = {
  de: () => import('./locales/de.js'),
};
const pseudo = { 'en-XA': 'ltr', 'ar-XB': 'rtl' };
const rightToLeft = new Set(['ar', 'arc', 'dv', 'fa', 'ha', 'he', 'iw', 'khw', 'ks', 'ku', 'ps', 'sd', 'ur', 'yi']);

function chooseLanguage(wanted) {
  const available = ['en', ...Object.keys(catalogues), ...Object.keys(pseudo)];
  for (const tag of wanted) {
    if (typeof tag !== 'string') continue;
    const exact = available.find((a) => a.toLowerCase() === tag.toLowerCase());
    if (exact) return exact;
    const base = tag.split('-')[0].toLowerCase();
    if (available.includes(base)) return base;
  }
  return 'en';
}

const accents = { a: 'á', e: 'é', i: 'í', o: 'ó', u: 'ú', c: 'ç', n: 'ñ', y: 'ý', A: 'Á', E: 'É', I: 'Í', O: 'Ó', U: 'Ú', C: 'Ç', N: 'Ñ' };
// "[Ácçéñţéd téxţ·····]": every letter changed, placeholders kept, 40 % longer.
function pseudoText(text) {
  const parts = text.split(/(\{[a-z]+\})/);
  const changed = parts.map((p) => (p.startsWith('{') ? p : [...p].map((c) => accents[c] || c).join(''))).join('');
  return `[${changed}${'·'.repeat(Math.ceil(text.length * 0.4))}]`;
}

function pseudoCatalogue() {
  const out = {};
  for (const [key, value] of Object.entries(english)) {
    out[key] = typeof value === 'string' ? pseudoText(value)
      : Object.fromEntries(Object.entries(value).map(([k, v]) => [k, pseudoText(v)]));
  }
  return out;
}

export const language = chooseLanguage(navigator.languages?.length ? navigator.languages : [navigator.language]);
const baseLanguage = language.split('-')[0];
export const direction = pseudo[language] || (rightToLeft.has(baseLanguage) ? 'rtl' : 'ltr');

let catalogue = english;
if (pseudo[language]) {
  catalogue = pseudoCatalogue();
} else if (catalogues[language]) {
  try {
    catalogue = (await catalogues[language]()).default;
  } catch {
    // A catalogue that cannot load leaves the page in English.
  }
}
const plurals = new Intl.PluralRules(language);
const numbers = new Intl.NumberFormat(language);

// The text of `key` with its {placeholders} filled from `values`; a number is written the
// language's way, and `count` picks the plural form.
export function t(key, values = {}) {
  let entry = catalogue[key] ?? english[key];
  if (entry === undefined) return key;
  if (typeof entry === 'object') {
    const fallback = english[key];
    const category = plurals.select(values.count ?? 0);
    entry = entry[category] ?? entry.other ?? fallback.other;
  }
  return entry.replace(/\{([a-z]+)\}/g, (whole, name) => {
    const value = values[name];
    if (value === undefined) return whole;
    return typeof value === 'number' ? numbers.format(value) : String(value);
  });
}

export function translate(root = document) {
  const html = document.documentElement;
  html.lang = language;
  html.dir = direction;
  for (const element of root.querySelectorAll('[data-i18n]')) element.textContent = t(element.dataset.i18n);
  for (const element of root.querySelectorAll('[data-i18n-label]')) element.setAttribute('aria-label', t(element.dataset.i18nLabel));
  for (const element of root.querySelectorAll('[data-i18n-placeholder]')) element.placeholder = t(element.dataset.i18nPlaceholder);
  const title = document.querySelector('title[data-i18n]');
  if (title) document.title = title.textContent;
}
