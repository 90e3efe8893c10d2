// The page's head: every file the first screen loads is asked for by the head
// at once (module graph, the kit sheet's imports, the fonts of the first
// screen), nothing else is, and no loading style sheet holds the import map.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';

const ui = new URL('../../ui/', import.meta.url);
const page = new URL('index.html', ui);
const { document } = new JSDOM(readFileSync(page, 'utf8')).window;

// A served path ("/modules/home.js") for an address relative to `base`.
const served = (href, base = page) => new URL(href, base).pathname.slice(ui.pathname.length - 1);
const source = (path) => readFileSync(new URL(path.slice(1), ui), 'utf8');
const links = (rel, as) => [...document.head.querySelectorAll(`link[rel="${rel}"]`)]
  .filter((l) => as === undefined || l.getAttribute('as') === as);
const sorted = (xs) => [...new Set(xs)].sort();

const importMap = JSON.parse(document.querySelector('script[type="importmap"]').textContent).imports;

// A specifier as the page resolves it: the import map for bare names, else relative to the importer.
function resolve(specifier, importer) {
  if (specifier.startsWith('.') || specifier.startsWith('/')) return served(specifier, new URL(importer.slice(1), ui));
  if (importMap[specifier]) return served(importMap[specifier]);
  const prefix = Object.keys(importMap).filter((k) => k.endsWith('/') && specifier.startsWith(k))
    .sort((a, b) => b.length - a.length)[0];
  assert.ok(prefix, `${importer}: "${specifier}" is not in the import map`);
  return served(importMap[prefix] + specifier.slice(prefix.length));
}

// Static imports and re-exports: what is loaded before the boot module runs.
const STATIC_IMPORT = /^\s*(?:import\s*['"]([^'"]+)['"]|(?:import|export)\b[^;'"]*?\bfrom\s*['"]([^'"]+)['"])/gm;
function moduleGraph(entry) {
  const seen = new Set();
  const visit = (path) => {
    if (seen.has(path)) return;
    seen.add(path);
    for (const m of source(path).matchAll(STATIC_IMPORT)) visit(resolve(m[1] ?? m[2], path));
  };
  visit(entry);
  return [...seen];
}

describe('the page head', () => {
  test('the import map comes before every style sheet and preload', () => {
    const head = [...document.head.children];
    const map = head.findIndex((el) => el.matches('script[type="importmap"]'));
    const first = head.findIndex((el) => el.matches('link[rel="stylesheet"], link[rel="modulepreload"], link[rel="preload"]'));
    assert.ok(map >= 0 && map < first, 'import map first');
    assert.deepEqual([...document.querySelectorAll('script')].map((s) => s.type), ['importmap', 'module']);
  });

  test('every module of the boot module\'s static graph is preloaded, and only those', () => {
    const entry = document.body.querySelector('script[type="module"]').getAttribute('src');
    const graph = moduleGraph(served(entry));
    assert.ok(graph.length > 20 && graph.includes('/modules/home.js') && graph.includes('/vendor/vokit/dom.js'));
    assert.deepEqual(sorted(links('modulepreload').map((l) => served(l.getAttribute('href')))), sorted(graph));
  });

  test('the style sheets the linked ones import are preloaded as styles, and only those', () => {
    const imported = links('stylesheet').flatMap((l) => {
      const path = served(l.getAttribute('href'));
      const base = new URL(path.slice(1), ui);
      return [...source(path).matchAll(/@import\s+url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((m) => served(m[1], base));
    });
    assert.deepEqual(imported, ['/vendor/vokit/css/tokens.css', '/vendor/vokit/css/base.css', '/vendor/vokit/css/components.css']);
    assert.deepEqual(sorted(links('preload', 'style').map((l) => served(l.getAttribute('href')))), sorted(imported));
  });

  test('preloaded fonts are faces of the kit, fetched as a font face fetches them', () => {
    const tokens = source('/vendor/vokit/css/tokens.css');
    const faces = [...tokens.matchAll(/src:\s*url\(["']?([^"')]+)["']?\)/g)]
      .map((m) => served(m[1], new URL('vendor/vokit/css/tokens.css', ui)));
    const fonts = links('preload', 'font');
    assert.ok(fonts.length > 0);
    for (const l of fonts) {
      const path = served(l.getAttribute('href'));
      assert.ok(faces.includes(path), `${path} is a declared face`);
      assert.ok(existsSync(new URL(path.slice(1), ui)), path);
      // Font loads are CORS requests: a preload without crossorigin is fetched again.
      assert.equal(l.getAttribute('crossorigin'), '', path);
      assert.equal(l.getAttribute('type'), 'font/ttf', path);
    }
    assert.equal(links('preload').length, links('preload', 'style').length + fonts.length, 'no other preloads');
  });
});
