// The bulk selection rules: the page's rule module and the backend's `apply_selection_rule` mark
// the same photos, on crafted groups (hard cases: missing dates, a date of 0, equal keys, pixel
// counts beyond 32 and 53 bits) and through the page's own modal on the groups of a real scan.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { photosToMark } from '../../ui/src/components/selection-rules.js';
import { clickCheckbox, makeExactGroups, openResults, selectionCount, shownCards, waitForCount } from './fixtures/actions-library.mjs';
import { makeSimilarFolder, scanThroughBridge } from './fixtures/results-library.mjs';
import { startApp } from './support/app.mjs';

const RULES = ['keep-oldest', 'keep-newest', 'keep-largest', 'keep-highest-res', 'keep-lowest-res'];

let app;
before(async () => {
  app = await startApp('rules');
});
after(async () => {
  await app?.stop();
});

// Paths the library holds as marked, from the groups it delivers.
async function storedMarks(command, args = {}) {
  const groups = (await app.call(command, args)).value;
  return new Set(groups.flatMap((g) => g.photos.filter((p) => p.selected).map((p) => p.path)));
}

test('on crafted groups the page marks exactly what the backend marks', async () => {
  const folder = join(app.home, 'crafted');
  const paths = makeExactGroups(folder, [0, 1, 2, 3, 4, 5].map((g) => [`c${g}-a.jpg`, `c${g}-b.jpg`])).flat();
  await scanThroughBridge(app, folder, { similar: false });
  const photo = (k, fields) => ({ path: paths[k], name: `p${k}`, size: 1, width: 1, height: 1, date_taken: null, date_created: null, selected: false, ...fields });
  const U32 = 4294967295;
  const crafted = [
    { hash_key: 'x', _wastedCache: 0, photos: [photo(0, { size: 5, width: 2, height: 2 }), photo(1, { date_created: 100, size: 8, width: 65536, height: 65536 }), photo(2, { date_taken: 50, date_created: 10, size: 8, width: 65536, height: 1 })] },
    { hash_key: 'y', _wastedCache: 0, photos: [photo(3, { date_taken: 0, date_created: 500, size: 7, width: 256, height: 256 }), photo(4, { date_created: 1, size: 7, width: 65536, height: 1 }), photo(5, { size: 3, width: 0, height: 0 })] },
    { hash_key: 'z', _wastedCache: 0, photos: [photo(6, { size: 9 })] },
    { hash_key: 'w', _wastedCache: 0, photos: [photo(7, { width: U32, height: U32 - 1 }), photo(8, { width: U32, height: U32 }), photo(9, { date_taken: 0 })] },
    { hash_key: 'v', _wastedCache: 0, photos: [photo(10), photo(11)] },
  ];
  for (const rule of [...RULES, 'keep-smallest', 'Keep-Largest', 'keep-largest ']) {
    const answer = await app.call('apply_selection_rule', { groups: crafted, rule });
    const expected = photosToMark(crafted, rule).map((p) => p.path);
    assert.equal(answer.value, expected.length, rule);
    assert.deepEqual(await storedMarks('get_exact_duplicates'), new Set(expected), rule);
  }
});

test('the bulk modal on a real scan marks what the backend marks, then bulk mode holds until Deselect All', async () => {
  const folder = join(app.home, 'similar');
  makeSimilarFolder(folder, { setSizes: [3, 2, 3] });
  await scanThroughBridge(app, folder, { similar: true });
  await app.call('clear_selections_in_db');
  const groupCount = (await app.call('get_similar_photos', { threshold: 9 })).value.length;
  assert.ok(groupCount >= 2);
  await openResults(app, groupCount);

  for (const [i, rule] of RULES.entries()) {
    await app.$('#btn-auto-select').click();
    await app.browser.waitUntil(() => app.isShown('#bulk-select-modal'), { timeout: 5000 });
    if (i === 0) await app.screenshotBothThemes('bulk-modal');
    await app.$(`#bulk-select-modal .bulk-option[data-rule="${rule}"]`).click();
    await app.browser.waitUntil(async () => !(await app.isShown('#bulk-select-modal')), { timeout: 20000, timeoutMsg: `${rule} did not finish` });

    const shown = await shownCards(app);
    const pageMarks = new Set(shown.flat().filter((c) => c.selected).map((c) => c.path));
    assert.deepEqual(pageMarks, await storedMarks('get_similar_photos', { threshold: 9 }), rule);
    for (const group of shown) assert.equal(group.filter((c) => !c.selected).length, 1, `${rule}: one kept per group`);
    assert.equal(await selectionCount(app), String(pageMarks.size));

    // Bulk mode: per-photo clicks and the per-group buttons do nothing.
    const buttons = await app.execute(() => [...document.querySelectorAll('#results-list .duplicate-group:not(.hidden) .auto-select')].map((b) => [b.disabled, b.className.includes('disabled'), b.title]));
    for (const b of buttons) assert.deepEqual(b, [true, true, 'Disabled after bulk selection']);
    const someone = shown[0][0];
    await clickCheckbox(app, someone.path);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal((await shownCards(app))[0][0].selected, someone.selected, 'a checkbox click is ignored in bulk mode');
    if (i === 0) await app.screenshotBothThemes('bulk-applied');

    await app.$('#btn-deselect-all').click();
    await waitForCount(app, 0);
    assert.equal((await storedMarks('get_similar_photos', { threshold: 9 })).size, 0);
    const enabled = await app.execute(() => [...document.querySelectorAll('#results-list .duplicate-group:not(.hidden) .auto-select')].every((b) => !b.disabled && b.title === ''));
    assert.ok(enabled, 'Deselect All ends bulk mode');
  }

  // Out of bulk mode a checkbox click marks the photo in the page and in the library.
  const first = (await shownCards(app))[0][0].path;
  await clickCheckbox(app, first);
  await waitForCount(app, 1);
  assert.deepEqual(await storedMarks('get_similar_photos', { threshold: 9 }), new Set([first]));
});
