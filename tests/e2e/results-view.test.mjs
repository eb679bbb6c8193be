// The Results view over a real folder: after a similar scan the groups, counts and sizes are the
// backend's; the sort and size choices apply at once and survive a restart; the preview steps
// through a group and never shows a late answer. One program start and one restart.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { formatBytes } from '../../ui/src/components/formatters.js';
import { recoverableBytes } from '../../ui/src/components/results-format.js';
import { makeSimilarFolder, scanThroughBridge } from './fixtures/results-library.mjs';
import { startApp } from './support/app.mjs';

let app;
let work;
let backendGroups;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'dupliscope-results-'));
  makeSimilarFolder(join(work, 'photos'), { bigFirst: true });
  app = await startApp('results');
  await scanThroughBridge(app, join(work, 'photos'), { similar: true });
  backendGroups = (await app.call('get_similar_photos', { threshold: 9 })).value;
});
after(async () => {
  await app?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// What the rendered slots show, in slot order.
const shownGroups = () =>
  app.execute(() =>
    [...document.querySelectorAll('#results-list .duplicate-group:not(.hidden)')].map((slot) => ({
      number: slot.querySelector('.group-number').textContent,
      badge: slot.querySelector('.group-badge').textContent,
      wasted: slot.querySelector('.group-wasted').textContent,
      more: slot.querySelector('.show-more-btn').classList.contains('hidden') ? null : slot.querySelector('.show-more-btn').textContent,
      cards: [...slot.querySelectorAll('.thumbnail-card:not(.hidden)')].map((card) => ({
        path: card.title.split('\n').find((l) => l.startsWith('Location: ')).slice(10),
        size: card.querySelector('.thumbnail-size').textContent,
        loaded: card.querySelector('.thumbnail').classList.contains('loaded'),
        width: card.querySelector('.thumbnail').getBoundingClientRect().width,
      })),
    })),
  );

const allThumbnailsLoaded = async () => {
  await app.browser.waitUntil(async () => (await shownGroups()).every((g) => g.cards.every((c) => c.loaded)), {
    timeout: 60000,
    timeoutMsg: 'thumbnails did not load',
  });
};

// Waits for two painted frames, so a screenshot shows what the page holds.
const settle = () =>
  app.browser.executeAsync((done) => {
    setTimeout(done, 2000);
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));
  });

const stats = () =>
  app.execute(() => [...document.querySelectorAll('#results-stats .stat-item')].map((i) => [i.children[0].textContent, i.children[1].textContent]));

async function openResults() {
  await app.$('#nav-results').click();
  await app.browser.waitUntil(async () => (await shownGroups()).length > 0, { timeout: 20000, timeoutMsg: 'no groups shown' });
}

test('after a similar scan the view shows the backend groups with their counts and sizes', async () => {
  assert.ok(backendGroups.length >= 3, 'the folder makes several similar groups');
  await app.execute(() => localStorage.setItem('qh_threshold', '5'));
  await openResults();
  await allThumbnailsLoaded();

  const shown = await shownGroups();
  assert.equal(shown.length, backendGroups.length, 'every group fits in the window and its margin');
  shown.forEach((group, i) => {
    const backend = backendGroups[i];
    assert.equal(group.number, `Group ${i + 1} of ${backendGroups.length}`);
    assert.equal(group.badge, `${backend.photos.length} photos`);
    assert.equal(group.wasted, `${formatBytes(recoverableBytes(backend))} recoverable`);
    const visible = backend.photos.slice(0, 25);
    assert.deepEqual(group.cards.map((c) => c.path), visible.map((p) => p.path), 'cards in the delivered order');
    assert.deepEqual(group.cards.map((c) => c.size), visible.map((p) => formatBytes(p.size)));
    const remaining = backend.photos.length - visible.length;
    assert.equal(group.more, remaining > 0 ? `Show ${Math.min(25, remaining)} more (${remaining} remaining)` : null);
  });
  const photos = backendGroups.reduce((n, g) => n + g.photos.length, 0);
  const wasted = backendGroups.reduce((n, g) => n + recoverableBytes(g), 0);
  assert.deepEqual(await stats(), [
    ['Total Groups', String(backendGroups.length)],
    ['Redundant Photos', String(photos - backendGroups.length)],
    ['Wasted Space', formatBytes(wasted)],
  ]);
  const header = await app.execute(() => ({
    type: document.getElementById('meta-scan-type').textContent,
    mode: document.getElementById('meta-scan-mode').textContent,
    time: document.getElementById('meta-scan-time').textContent,
    threshold: document.getElementById('threshold-badge-value').textContent,
    thresholdShown: !document.getElementById('meta-threshold').classList.contains('hidden'),
    stored: localStorage.getItem('qh_threshold'),
  }));
  assert.deepEqual(header, { type: 'System Scan', mode: 'Similar', time: header.time, threshold: '9', thresholdShown: true, stored: '9' });
  assert.match(header.time, /^Today, /);
  await settle();
  await app.screenshotBothThemes('groups');

  // The big group grows by Show more until every photo is shown.
  const big = backendGroups.findIndex((g) => g.photos.length > 25);
  assert.ok(big >= 0, 'one group has more than 25 photos');
  await app.execute((i) => document.querySelectorAll('#results-list .duplicate-group')[i].querySelector('.show-more-btn').click(), big);
  await allThumbnailsLoaded();
  const grown = (await shownGroups())[big];
  assert.equal(grown.cards.length, backendGroups[big].photos.length);
  assert.equal(grown.more, null);
});

test('sort and display size apply at once and survive a restart', async () => {
  // Chooses an option and waits until the list is drawn again.
  const select = async (id, value) => {
    await app.$(`#${id}`).selectByAttribute('value', value);
    await app.browser.waitUntil(async () => (await shownGroups()).length === backendGroups.length, { timeout: 10000, timeoutMsg: `no groups after choosing ${value}` });
  };
  const byCount = [...backendGroups].sort((a, b) => b.photos.length - a.photos.length);
  const byWasted = [...backendGroups].sort((a, b) => recoverableBytes(b) - recoverableBytes(a));
  const badges = async () => (await shownGroups()).map((g) => g.badge);
  const firstPaths = async () => (await shownGroups()).map((g) => g.cards[0].path);

  await select('group-sort', 'count');
  assert.deepEqual(await badges(), byCount.map((g) => `${g.photos.length} photos`));
  await select('group-sort', 'wasted');
  assert.deepEqual(await firstPaths(), byWasted.map((g) => g.photos[0].path));
  await select('thumbnail-size', '96');
  assert.ok((await shownGroups()).every((g) => g.cards.every((c) => c.width === 96)), 'frames of 96 px');
  await allThumbnailsLoaded();
  await settle();
  await app.screenshotBothThemes('small-by-wasted');

  await app.restart();
  const stored = await app.execute(() => ({
    sort: document.getElementById('group-sort').value,
    size: document.getElementById('thumbnail-size').value,
    keys: [localStorage.getItem('qh_sort_preference'), localStorage.getItem('qh_thumbnail_size')],
  }));
  assert.deepEqual(stored, { sort: 'wasted', size: '96', keys: ['wasted', '96'] });
  await openResults();
  assert.deepEqual(await firstPaths(), byWasted.map((g) => g.photos[0].path));
  assert.ok((await shownGroups()).every((g) => g.cards.every((c) => c.width === 96)));

  // Default gives back the delivered order; Large the 144 px frames.
  await select('group-sort', 'default');
  await select('thumbnail-size', '144');
  assert.deepEqual(await firstPaths(), backendGroups.map((g) => g.photos[0].path));
  assert.ok((await shownGroups()).every((g) => g.cards.every((c) => c.width === 144)));
});

test('the preview steps through a group with the arrow keys, closes with Escape and drops a late answer', async () => {
  await allThumbnailsLoaded();
  const group = backendGroups.find((g) => g.photos.some((p) => p.path.endsWith('set0-big.jpg')));
  const groupIndex = backendGroups.indexOf(group);
  const bigIndex = group.photos.findIndex((p) => p.path.endsWith('set0-big.jpg'));
  const lightbox = () =>
    app.execute(() => ({
      shown: !document.getElementById('preview-lightbox').classList.contains('hidden'),
      name: document.getElementById('lightbox-filename').textContent,
      meta: document.getElementById('lightbox-meta').textContent,
      path: document.getElementById('lightbox-path').textContent,
      prev: document.getElementById('lightbox-prev').disabled,
      next: document.getElementById('lightbox-next').disabled,
      image: document.getElementById('lightbox-image').naturalWidth,
      visible: document.getElementById('lightbox-image').classList.contains('visible'),
    }));
  const openOn = (slot, card) =>
    app.execute(
      (s, c) => {
        const cardEl = document.querySelectorAll('#results-list .duplicate-group')[s].querySelectorAll('.thumbnail-card')[c];
        cardEl.querySelector('.preview-btn').click();
      },
      slot,
      card,
    );

  // Open on the first photo, step right to the end and back; the ends do not wrap.
  await openOn(groupIndex, 0);
  let state = await lightbox();
  assert.equal(state.shown, true);
  assert.equal(state.path, group.photos[0].path);
  assert.equal(state.prev, true);
  await app.browser.keys('ArrowLeft');
  assert.equal((await lightbox()).path, group.photos[0].path, 'Left on the first photo does nothing');
  for (let i = 1; i < group.photos.length; i++) await app.browser.keys('ArrowRight');
  state = await lightbox();
  assert.equal(state.path, group.photos.at(-1).path);
  assert.equal(state.next, true);
  await app.browser.keys('ArrowRight');
  assert.equal((await lightbox()).path, group.photos.at(-1).path, 'Right on the last photo does nothing');
  await app.browser.waitUntil(async () => (await lightbox()).visible, { timeout: 20000, timeoutMsg: 'the preview image did not show' });
  const last = group.photos.at(-1);
  assert.equal((await lightbox()).meta, `JPG • ${last.width} × ${last.height} • ${formatBytes(last.size)}`);
  await settle();
  await app.screenshotBothThemes('lightbox');
  await app.browser.keys('Escape');
  assert.equal((await lightbox()).shown, false);

  // The big photo's preview takes long; stepping on before it answers shows the next photo only.
  const neighbour = group.photos[bigIndex + 1];
  const started = Date.now();
  const slow = await app.call('get_full_image', { path: group.photos[bigIndex].path });
  const slowMs = Date.now() - started;
  assert.ok(!slow.error);
  await openOn(groupIndex, bigIndex);
  await app.browser.keys('ArrowRight');
  await app.browser.waitUntil(async () => (await lightbox()).visible, { timeout: 20000, timeoutMsg: 'the neighbour did not show' });
  await sleep(Math.max(1500, 2 * slowMs)); // the big photo's answer has come and gone
  state = await lightbox();
  assert.equal(state.path, neighbour.path);
  assert.equal(state.image, neighbour.width, 'the image is the neighbour, not the late big photo');
  assert.equal(state.visible, true);

  // A click on the overlay's own background closes it; the image area does not.
  await app.execute(() => document.getElementById('lightbox-image').click());
  assert.equal((await lightbox()).shown, true);
  await app.execute(() => document.getElementById('preview-lightbox').click());
  assert.equal((await lightbox()).shown, false);
});
