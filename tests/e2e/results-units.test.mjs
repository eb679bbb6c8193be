// The Results view's pure modules, run in Node: header texts, compact counts, recoverable bytes,
// the stable sorts, the sniffing of thumbnail bytes and the virtual list's range search.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as r from '../../ui/src/components/results-format.js';
import { VirtualLayout } from '../../ui/src/components/virtual-layout.js';

test('compact counts, scan labels and names', () => {
  for (const [n, text] of [
    [9999, (9999).toLocaleString()],
    [10_000, '10k'],
    [12_345, '12.3k'],
    [999_949, '999.9k'],
    [1_250_000, '1.3M'],
    [2_000_000, '2M'],
  ]) {
    assert.equal(r.formatCompactCount(n), text, String(n));
  }
  assert.equal(r.scanTypeLabel('LIGHTROOM_CC'), 'Lightroom CC');
  assert.equal(r.scanTypeLabel('picasa'), 'picasa');
  assert.equal(r.scanTypeLabel(''), '—');
  assert.equal(r.scanModeLabel('exact'), 'Exact');
  assert.equal(r.shortName('a'.repeat(18)), 'a'.repeat(18));
  assert.equal(r.shortName('b'.repeat(19)), `${'b'.repeat(15)}…`);
  assert.equal(r.photoName({ name: '', path: 'C:\\x\\y.jpg' }), 'y.jpg');
  assert.equal(r.photoName({ name: '', path: '/x/' }), 'Unknown');
});

test('scan time: today shows the time only, another day the short date without a year', () => {
  const now = new Date(2025, 5, 14, 18, 0);
  const time = (d) => d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  const morning = new Date(2025, 5, 14, 9, 5);
  assert.equal(r.formatScanTime(morning.getTime() / 1000, now), `Today, ${time(morning)}`);
  const earlier = new Date(2025, 2, 3, 22, 41);
  const day = earlier.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  assert.equal(r.formatScanTime(earlier.getTime() / 1000, now), `${day}, ${time(earlier)}`);
  assert.ok(!r.formatScanTime(earlier.getTime() / 1000, now).includes('2025'));
  assert.equal(r.formatScanTime(0, now), '—');
  assert.equal(r.formatScanTime(undefined, now), '—');
});

test('recoverable bytes and the three sorts, stable among equals', () => {
  const group = (name, ...sizes) => ({ name, photos: sizes.map((size) => ({ size })) });
  assert.equal(r.recoverableBytes(group('one', 500)), 0);
  assert.equal(r.recoverableBytes(group('equal', 700, 700)), 700);
  assert.equal(r.recoverableBytes(group('zero', 0, 0, 0)), 0);
  assert.equal(r.recoverableBytes(group('three', 5, 8, 8)), 13);

  const groups = [group('a', 1, 1), group('b', 9, 9, 9), group('c', 5, 5), group('d', 2, 2, 2), group('e', 1, 9)];
  for (const g of groups) g._wastedCache = r.recoverableBytes(g);
  const delivered = new Map(groups.map((g, i) => [g, i]));
  const names = (list) => list.map((g) => g.name).join('');
  const list = [...groups];
  assert.equal(names(r.sortGroups(list, 'wasted', delivered)), 'bcdae');
  assert.equal(names(r.sortGroups(list, 'count', delivered)), 'bdcae', 'equal counts keep the current order');
  assert.equal(names(r.sortGroups(list, 'default', delivered)), 'abcde');
  assert.equal(names(r.sortGroups(list, 'bogus', delivered)), 'abcde');
});

test('image type of thumbnail bytes', () => {
  for (const [bytes, type] of [
    [[0xff, 0xd8, 0xff, 0xe0], 'image/jpeg'],
    [[0x89, 0x50, 0x4e, 0x47, 0x0d], 'image/png'],
    [[0x47, 0x49, 0x46, 0x38], 'image/gif'],
    [[...Buffer.from('RIFF'), 0, 0, 0, 0, ...Buffer.from('WEBP'), 0x56], 'image/webp'],
    [[...Buffer.from('RIFF'), 0, 0, 0, 0, ...Buffer.from('WEBP')], 'image/jpeg'],
    [[0x89, 0x50, 0x4e], 'image/jpeg'],
    [[1, 2, 3, 4, 5], 'image/jpeg'],
  ]) {
    assert.equal(r.sniffImageType(Uint8Array.from(bytes)), type, bytes.join(' '));
  }
});

test('virtual range: binary searches with the margin, measured heights shift what follows', () => {
  const layout = new VirtualLayout();
  layout.estimate(1000, 144); // every group 254 px
  assert.equal(layout.totalHeight, 254_000);
  assert.deepEqual(layout.rangeFor(0, 700, 600), { start: 0, end: 5 });
  assert.deepEqual(layout.rangeFor(254 * 100, 700, 0), { start: 99, end: 102 }, "a bottom touching the top counts");
  assert.deepEqual(layout.rangeFor(254 * 100 + 1, 700, 0), { start: 100, end: 102 });
  assert.deepEqual(layout.rangeFor(254_000 - 700, 700, 600), { start: 994, end: 999 });
  assert.deepEqual(layout.rangeFor(10_000_000, 700, 600), { start: 999, end: 999 }, 'at most the last group');
  layout.estimate(300, 300);
  assert.equal(layout.heights[0], 410, 'the X-Large estimate');
  assert.equal(layout.applyMeasured(0, [412, 0, 500]), true, '412 is within 2 px of 410: kept');
  assert.deepEqual(layout.heights.slice(0, 3), [410, 410, 500]);
  assert.equal(layout.positions[3], 1320);
  assert.equal(layout.applyMeasured(0, [411]), false);
  new VirtualLayout().estimate(0, 144);
  assert.deepEqual(new VirtualLayout().rangeFor(0, 700, 600), { start: 0, end: -1 });
});
