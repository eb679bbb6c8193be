// The pure modules of selection, Settings and Empty Folders, run in Node. Whether the page's rules
// pick what the backend picks is shown against the real program in actions-rules.test.mjs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { applyRuleLocally, largestPhoto, orderByRule } from '../../ui/src/components/selection-rules.js';
import { failedPaths } from '../../ui/src/components/file-action-failures.js';
import { describeHistoryEntry, historyIcon, shortDestination } from '../../ui/src/components/history-format.js';
import { mergeDeepestFirst, truncateError } from '../../ui/src/components/empty-folders.js';

const photo = (path, fields = {}) => ({ path, size: 1, width: 1, height: 1, date_taken: null, date_created: null, selected: false, ...fields });
const kept = (photos, rule) => orderByRule(photos, rule)[0].path;

test('each rule keeps the photo it names; equal keys keep the one given first', () => {
  const a = photo('A');
  const b = photo('B', { date_created: 100 });
  const c = photo('C', { date_taken: 50, date_created: 10 });
  const cases = [
    ['keep-oldest', [a, b, c], 'C', 'undated photos sort after dated ones'],
    ['keep-newest', [a, b, c], 'B', 'undated photos count as 0'],
    ['keep-oldest', [photo('X'), photo('Y')], 'X', 'all undated: the first stays'],
    ['keep-newest', [photo('X', { date_taken: 0, date_created: 500 }), photo('Y', { date_created: 1 })], 'Y', 'a date of 0 is a date'],
    ['keep-largest', [photo('X', { size: 8 }), photo('Y', { size: 8 })], 'X', 'equal sizes'],
    ['keep-smallest', [photo('X', { size: 9 }), photo('Y', { size: 3 })], 'Y', 'accepted though never offered'],
    ['keep-highest-res', [photo('X', { width: 2, height: 2 }), photo('Y', { width: 65536, height: 65536 })], 'Y', '2^32 pixels do not wrap'],
    ['keep-lowest-res', [photo('X', { width: 65536, height: 1 }), photo('Y', { width: 256, height: 256 })], 'X', 'equal pixel counts'],
    ['keep-highest-res', [photo('X', { width: 4294967295, height: 4294967295 }), photo('Y', { width: 4294967295, height: 4294967294 })], 'X', 'products beyond 2^53 stay exact'],
    ['Keep-Largest', [photo('X', { size: 1 }), photo('Y', { size: 9 })], 'X', 'an unknown rule keeps the order'],
  ];
  for (const [rule, photos, expected, why] of cases) assert.equal(kept(photos, rule), expected, `${rule}: ${why}`);
});

test('applying a rule unmarks everything first and skips groups of fewer than two', () => {
  const lone = photo('L', { selected: true });
  const groups = [
    { photos: [photo('A', { size: 5 }), photo('B', { size: 8, selected: true }), photo('C', { size: 8 })] },
    { photos: [lone] },
    { photos: [] },
  ];
  assert.equal(applyRuleLocally(groups, 'keep-largest'), 2);
  assert.deepEqual(groups[0].photos.map((p) => p.selected), [true, false, true]);
  assert.equal(lone.selected, false);
});

test('Select All But One keeps the first of the largest', () => {
  const photos = [photo('A', { size: 5e6 }), photo('B', { size: 8e6 }), photo('C', { size: 8e6 })];
  assert.equal(largestPhoto(photos).path, 'B');
});

test('a partial failure names the files that stayed; other errors name none', () => {
  const sent = ['/p/a.jpg', '/p/a.jpg.bak', '/p/b: c.jpg', '/p/d.jpg'];
  const text = [
    'Some files failed:',
    '/p/a.jpg.bak: Permission denied (os error 13)',
    '/p/b: c.jpg: left in place: /p/b2.jpg may be the last copy',
    'Batch DB delete error: database is locked',
  ].join('\n');
  assert.deepEqual([...failedPaths(text, sent)].sort(), ['/p/a.jpg.bak', '/p/b: c.jpg']);
  assert.equal(failedPaths('No such file or directory (os error 2)', sent), null);
});

test('a file name holding a line break is named as a whole, never by its pieces', () => {
  // "/p/x\n/p/d.jpg" is one file; its second line looks like a failure of the sent "/p/d.jpg".
  const broken = '/p/x\n/p/d.jpg';
  const sent = [broken, '/p/d.jpg', '/p/x', '/p/e\nf.jpg', '/p/g.jpg'];
  const failures = (...lines) => ['Some files failed:', ...lines].join('\n');
  for (const [text, failed] of [
    [failures(`${broken}: Operation not permitted (os error 1)`), [broken]],
    [failures('/p/e\nf.jpg: Operation not permitted (os error 1)', '/p/g.jpg: No space left on device (os error 28)'), ['/p/e\nf.jpg', '/p/g.jpg']],
    [failures(`${broken}: Operation not permitted (os error 1)`, '/p/d.jpg: left in place: /p/k.jpg may be the last copy'), ['/p/d.jpg', broken]],
    [failures('Batch DB delete error: database is locked'), []],
  ]) {
    assert.deepEqual([...failedPaths(text, sent)].sort(), failed.sort(), JSON.stringify(text));
  }
});

test('history entries read as the user expects', () => {
  const entry = (fields) => ({ success_count: 2, failed_count: 0, destination: null, scan_type: null, scan_mode: null, ...fields });
  assert.deepEqual(describeHistoryEntry(entry({ action_type: 'recycle', success_count: 1 })), { text: 'Recycled 1 file', destination: null, context: null });
  assert.equal(describeHistoryEntry(entry({ action_type: 'recycle', success_count: 0 })).text, 'Recycled 0 files');
  assert.equal(describeHistoryEntry(entry({ action_type: 'delete' })).text, 'Deleted 2 files permanently');
  assert.equal(describeHistoryEntry(entry({ action_type: 'archive' })).text, 'archive 2 files');
  const move = describeHistoryEntry(entry({ action_type: 'move', scan_type: 'system_scan', scan_mode: 'similar' }));
  assert.deepEqual(move, { text: 'Moved 2 files', destination: '→ folder', context: ' · System Scan · Similar' });
  assert.equal(describeHistoryEntry(entry({ action_type: 'move', scan_type: 'photos_app' })).context, ' · Photos.app');
  assert.equal(shortDestination('x'.repeat(30)), 'x'.repeat(30));
  assert.equal(shortDestination(`/${'y'.repeat(30)}`), `...${'y'.repeat(27)}`);
  assert.deepEqual(['move', 'recycle', 'delete', 'other'].map(historyIcon), ['📁', '♻️', '🗑️', '📄']);
});

test('a follow-up scan merges new folders deepest first; long errors are cut at 800', () => {
  const { merged, added } = mergeDeepestFirst(['/r/a/b/c', '/r/x'], ['/r/a/b', '/r/x', '/r/q/w']);
  assert.equal(added, 2);
  assert.deepEqual(merged, ['/r/a/b/c', '/r/a/b', '/r/q/w', '/r/x']);
  assert.equal(truncateError('e'.repeat(800)), 'e'.repeat(800));
  assert.equal(truncateError('e'.repeat(801)), `${'e'.repeat(800)}\n… (truncated; see console for full details)`);
});
