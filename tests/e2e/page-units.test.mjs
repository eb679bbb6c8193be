// The page's pure modules, run in Node: the shared formatters and the local-storage registry.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as f from '../../ui/src/components/formatters.js';

test('formatBytes', () => {
  for (const [n, text] of [
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1234567, '1.18 MB'],
    [5 * 1024 ** 4, '5 TB'],
    [3 * 1024 ** 5, '3072 TB'],
  ]) {
    assert.equal(f.formatBytes(n), text, String(n));
  }
});

test('counts drop the final s for exactly one', () => {
  assert.equal(f.formatCount(1, 'photos'), '1 photo');
  assert.equal(f.formatCount(0, 'photos'), '0 photos');
  assert.equal(f.formatCount(2, 'folders'), '2 folders');
  assert.equal(f.formatCount(1234, 'photos', { grouped: true }), `${(1234).toLocaleString()} photos`);
});

test('elapsed and relative times', () => {
  assert.equal(f.formatElapsed(59_999), '59s');
  assert.equal(f.formatElapsed(65_000), '1m 5s');
  const now = Date.UTC(2025, 2, 20, 12, 0, 0);
  const ago = (seconds) => f.formatRelativeTime(now / 1000 - seconds, now);
  assert.equal(ago(30), 'Just now');
  assert.equal(ago(-600), 'Just now');
  assert.equal(ago(60), '1m ago');
  assert.equal(ago(3599), '59m ago');
  assert.equal(ago(3600), '1h ago');
  assert.equal(ago(86400 * 6), '6d ago');
  assert.equal(ago(86400 * 7), new Date(now - 86400 * 7 * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }));
});

test('paths', () => {
  assert.equal(f.fileName('/photos/a/IMG_1.JPG'), 'IMG_1.JPG');
  assert.equal(f.fileName('C:\\photos\\b.png'), 'b.png');
  assert.equal(f.fileName('/photos/'), 'Unknown');
  assert.equal(f.fileExtension('/p/x.tar.jpeg'), 'JPEG');
  assert.equal(f.fileExtension('/p/noext'), '');
  assert.equal(f.formatDimensions(4000, 3000), '4000 × 3000');
  assert.equal(f.formatDimensions(0, 0), 'Unknown');
});

test('the storage registry reads defaults for absent, unparsable and out-of-range values', async () => {
  const stored = new Map();
  globalThis.window = {
    localStorage: {
      getItem: (k) => (stored.has(k) ? stored.get(k) : null),
      setItem: (k, v) => stored.set(k, String(v)),
    },
  };
  const { STORAGE_KEYS: K, readStored, writeStored } = await import('../../ui/src/shell/storage.js');
  assert.deepEqual(Object.values(K).sort(), [
    'qh_library_path_overrides',
    'qh_sort_preference',
    'qh_sources',
    'qh_theme',
    'qh_threshold',
    'qh_thumbnail_size',
  ]);
  const cases = [
    [K.sources, null, []],
    [K.sources, '["/a","/b"]', ['/a', '/b']],
    [K.sources, '["/a",', []],
    [K.sources, '{"a":1}', []],
    [K.threshold, null, 9],
    [K.threshold, '5', 5],
    [K.threshold, '14', 9],
    [K.threshold, 'x', 9],
    [K.theme, null, 'dark'],
    [K.theme, 'light', 'light'],
    [K.theme, 'blue', 'dark'],
    [K.sortPreference, null, 'default'],
    [K.sortPreference, 'wasted', 'wasted'],
    [K.thumbnailSize, null, 144],
    [K.thumbnailSize, '300', 300],
    [K.thumbnailSize, '200', 144],
    [K.libraryPathOverrides, null, {}],
    [K.libraryPathOverrides, '{"lightroom_cc":"/x"}', { lightroom_cc: '/x' }],
    [K.libraryPathOverrides, 'not json', {}],
    [K.libraryPathOverrides, '[1]', {}],
  ];
  for (const [key, text, value] of cases) {
    if (text === null) stored.delete(key);
    else stored.set(key, text);
    assert.deepEqual(readStored(key), value, `${key} = ${text}`);
  }
  writeStored(K.sources, ['/x']);
  writeStored(K.threshold, 7);
  writeStored(K.libraryPathOverrides, { windows_photos: '/w' });
  assert.equal(stored.get(K.sources), '["/x"]');
  assert.equal(stored.get(K.threshold), '7');
  assert.equal(stored.get(K.libraryPathOverrides), '{"windows_photos":"/w"}');
  assert.throws(() => readStored('qh_other'));
  delete globalThis.window;
});

test('the theme switch turns a stored "dark" (or none) light and any other stored text dark', async () => {
  const stored = new Map();
  const attributes = new Map();
  const elements = { 'theme-switch': { listeners: [], addEventListener(type, fn) { this.listeners.push(fn); } }, 'theme-switch-icon': { textContent: '' } };
  globalThis.window = { localStorage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)) } };
  globalThis.document = {
    getElementById: (id) => elements[id] ?? null,
    documentElement: { setAttribute: (n, v) => attributes.set(n, v), removeAttribute: (n) => attributes.delete(n) },
  };
  try {
    const { initThemeSwitch } = await import('../../ui/src/shell/theme.js');
    initThemeSwitch();
    const click = () => elements['theme-switch'].listeners.forEach((fn) => fn());
    for (const [before, after, shown, icon] of [
      [null, 'light', 'light', '🌙'],
      ['dark', 'light', 'light', '🌙'],
      ['light', 'dark', undefined, '☀️'],
      ['blue', 'dark', undefined, '☀️'],
      ['', 'dark', undefined, '☀️'],
    ]) {
      if (before === null) stored.delete('qh_theme');
      else stored.set('qh_theme', before);
      click();
      assert.equal(stored.get('qh_theme'), after, `stored ${JSON.stringify(before)}`);
      assert.equal(attributes.get('data-theme'), shown, `stored ${JSON.stringify(before)}`);
      assert.equal(elements['theme-switch-icon'].textContent, icon);
    }
  } finally {
    delete globalThis.window;
    delete globalThis.document;
  }
});

test('the page modules import one another without a circle', async () => {
  const { readFileSync } = await import('node:fs');
  const { dirname, relative, resolve } = await import('node:path');
  const src = resolve(dirname(new URL(import.meta.url).pathname), '../../ui/src');
  const imports = new Map();
  const visit = (file) => {
    if (imports.has(file)) return;
    const text = readFileSync(file, 'utf8');
    const targets = [...text.matchAll(/^(?:import|export)\b[^;]*?\bfrom\s+['"](\.[^'"]+)['"]/gms)].map((m) => resolve(dirname(file), m[1]));
    imports.set(file, targets);
    targets.forEach(visit);
  };
  visit(resolve(src, 'main.js'));
  assert.ok(imports.size > 20, 'the walk reached the screens');
  const state = new Map(); // file → 'open' while on the path, 'done' after
  const circles = [];
  const walk = (file, path) => {
    state.set(file, 'open');
    for (const next of imports.get(file)) {
      if (state.get(next) === 'open') circles.push([...path.slice(path.indexOf(next)), next].map((f) => relative(src, f)).join(' → '));
      else if (!state.has(next)) walk(next, [...path, next]);
    }
    state.set(file, 'done');
  };
  for (const file of imports.keys()) if (!state.has(file)) walk(file, [file]);
  assert.deepEqual(circles, []);
});
