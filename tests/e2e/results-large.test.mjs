// A library of 5,000 exact pairs, made through the backend: scrolling from the top to the bottom
// and back keeps at most 20 groups of 25 cards in the document, every card on screen gets its
// thumbnail, and no thumbnail is asked for again while the page holds it.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { makeExactPairs, scanThroughBridge } from './fixtures/results-library.mjs';
import { startApp } from './support/app.mjs';

const PAIRS = 5000;
let app;
let work;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'dupliscope-results-large-'));
  makeExactPairs(join(work, 'library'), PAIRS);
  app = await startApp('results-large');
  await app.browser.setTimeout({ script: 300000 });
  await scanThroughBridge(app, join(work, 'library'), { similar: false });
});
after(async () => {
  await app?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Cards of the document, and those inside the scroll area's visible box with their state.
const snapshot = () =>
  app.execute(() => {
    const box = document.getElementById('results-virtualizer').getBoundingClientRect();
    const cards = [...document.querySelectorAll('.thumbnail-card')];
    const visible = cards.filter((card) => {
      if (card.closest('.hidden')) return false;
      const r = card.querySelector('.thumbnail').getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom && r.right > box.left && r.left < box.right;
    });
    return {
      cards: cards.length,
      slots: document.querySelectorAll('.duplicate-group').length,
      visible: visible.length,
      unloaded: visible
        .filter((card) => {
          const img = card.querySelector('img');
          return !(card.querySelector('.thumbnail').classList.contains('loaded') && img.complete && img.naturalWidth > 0);
        })
        .map((card) => card.title.split('\n').at(-1)),
      first: document.querySelector('.duplicate-group:not(.hidden) .group-number')?.textContent,
    };
  });

async function everyVisibleCardLoaded(where) {
  await app.browser.waitUntil(async () => {
    const now = await snapshot();
    return now.visible > 0 && now.unloaded.length === 0;
  }, {
    timeout: 60000,
    interval: 100,
    timeoutMsg: `cards without their thumbnail at ${where}`,
  });
}

test('5,000 groups scroll from top to bottom and back with a bounded document and one request per thumbnail held', async () => {
  await app.$('#nav-results').click();
  await app.browser.waitUntil(async () => (await snapshot()).first === `Group 1 of ${PAIRS}`, {
    timeout: 60000,
    timeoutMsg: 'the groups did not show',
  });
  const groupsStat = await app.execute((n) => [document.querySelector('#results-stats .stat-value').textContent, n.toLocaleString()], PAIRS);
  assert.equal(groupsStat[0], groupsStat[1], 'the group count in the page locale');

  // Every request is checked against what the cards show at that moment: a path whose thumbnail a
  // card already shows from the page's cache must not be asked for.
  await app.execute(() => {
    window.__requests = { batches: 0, paths: 0, whileHeld: [] };
    document.getElementById('results-list').addEventListener('thumbnails-requested', (event) => {
      const held = new Set();
      for (const img of document.querySelectorAll('#results-list .thumbnail.loaded img')) {
        if (img.getAttribute('src')?.startsWith('blob:')) held.add(img._path);
      }
      window.__requests.batches++;
      window.__requests.paths += event.detail.paths.length;
      for (const path of event.detail.paths) if (held.has(path)) window.__requests.whileHeld.push(path);
    });
  });

  await everyVisibleCardLoaded('the top');
  const total = await app.execute(() => document.getElementById('results-virtualizer').scrollHeight);
  assert.ok(total > PAIRS * 200, 'the spacer stands for every group');

  // Down in 20 stops, slow scrolling between some of them, then back up the same way.
  const stops = Array.from({ length: 21 }, (_, k) => Math.round((k / 20) * total));
  let maxCards = 0;
  for (const [pass, order] of [
    ['down', stops],
    ['up', [...stops].reverse()],
  ]) {
    for (const [k, top] of order.entries()) {
      await app.execute(
        (y, slow) =>
          new Promise((done) => {
            const v = document.getElementById('results-virtualizer');
            if (!slow) {
              v.scrollTop = y;
              return done();
            }
            // A few small steps, as a wheel does, before the jump.
            let steps = 0;
            const timer = setInterval(() => {
              v.scrollTop += 60;
              if (++steps === 8) {
                clearInterval(timer);
                v.scrollTop = y;
                done();
              }
            }, 30);
          }),
        top,
        k % 4 === 0,
      );
      await everyVisibleCardLoaded(`${pass} stop ${k}`);
      const now = await snapshot();
      maxCards = Math.max(maxCards, now.cards);
      assert.ok(now.visible > 0, `cards on screen at ${pass} stop ${k}`);
      assert.ok(now.slots <= 20 && now.cards <= 20 * 25, `${now.slots} slots, ${now.cards} cards at ${pass} stop ${k}`);
    }
  }
  const requests = await app.execute(() => window.__requests);
  assert.deepEqual(requests.whileHeld, [], 'no thumbnail was asked for while a card showed it from the cache');
  assert.ok(requests.batches > 0);
  assert.ok(maxCards <= 500);
  assert.equal((await snapshot()).first, `Group 1 of ${PAIRS}`, 'back at the top');
  await app.screenshotBothThemes('5000-groups');
});
