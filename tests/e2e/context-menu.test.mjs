// The thumbnail menu as a user meets it: opened by a real right click of the X pointer (WebDriver's
// own right click ends in a left click that closes the menu at once), one of its entries picked
// with the pointer and its effect checked on disk; and a menu left open when a scan switches to
// Results by itself is closed by that switch. One program start.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { makeExactGroups, openResults, trashContents, trashedFile } from './fixtures/actions-library.mjs';
import { scanThroughBridge } from './fixtures/results-library.mjs';
import { makeLightroomCatalog } from './fixtures/scan-catalogs.mjs';
import { startApp } from './support/app.mjs';
import { clickButton, pointAt } from './support/x-pointer.mjs';

let app;
before(async () => {
  app = await startApp('context-menu');
});
after(async () => {
  await app?.stop();
});

const CARD = '#results-list .thumbnail-card[data-journey-card]';

// Marks the shown card of `path` so that a selector names it.
async function markCard(path) {
  const found = await app.execute((p) => {
    for (const card of document.querySelectorAll('#results-list .thumbnail-card')) card.removeAttribute('data-journey-card');
    const shown = document.querySelectorAll('#results-list .duplicate-group:not(.hidden) .thumbnail-card:not(.hidden)');
    const card = [...shown].find((c) => c._path === p);
    card?.setAttribute('data-journey-card', '');
    return !!card;
  }, path);
  assert.ok(found, `a card shows ${path}`);
}

const menuShown = () => app.isShown('#custom-context-menu');
const listedPaths = () =>
  app.execute(() =>
    [...document.querySelectorAll('#results-list .duplicate-group:not(.hidden) .thumbnail-card:not(.hidden)')].map((c) => c._path),
  );

// A real right click on the card of `path`; answers where the page saw it (window coordinates).
async function rightClickCard(path) {
  await markCard(path);
  await app.execute(() => {
    window.addEventListener('contextmenu', (e) => (window.__lastContextMenu = { x: e.clientX, y: e.clientY, onCard: !!e.target.closest('[data-journey-card]') }), { once: true });
  });
  await pointAt(app, CARD);
  clickButton(app, 'right');
  await app.browser.waitUntil(menuShown, { timeout: 10000, timeoutMsg: 'the right click opened no menu' });
  const seen = await app.execute(() => window.__lastContextMenu);
  assert.equal(seen.onCard, true, 'the right click landed on the card');
  return { x: Math.round(seen.x), y: Math.round(seen.y) };
}

test('a real right click opens the menu at the pointer; its recycle entry sends that file to the trash', async () => {
  const folder = join(app.home, 'menu');
  const groups = makeExactGroups(folder, [
    ['a-1.jpg', 'a-2.jpg', 'a-3.jpg'],
    ['b-1.jpg', 'b-2.jpg'],
  ]);
  await scanThroughBridge(app, folder, { similar: false });
  await openResults(app, 2);
  const target = groups[0][1];
  const bytes = readFileSync(target);

  const pointer = await rightClickCard(target);
  // Its layout box (offsets ignore the pop-in animation's scale).
  const corner = await app.execute(() => {
    const menu = document.getElementById('custom-context-menu');
    return { x: Math.round(menu.offsetLeft), y: Math.round(menu.offsetTop) };
  });
  assert.deepEqual(corner, pointer, "the menu's top-left corner is where the right click was");
  // The pointer's next move reaches the page after the right button's release: once the page sees
  // it over the menu, that release has been handled and the menu is still open.
  await pointAt(app, '#menu-delete');
  assert.equal(await menuShown(), true, 'the release of the right button left the menu open');
  await app.screenshotBothThemes('open');

  clickButton(app, 'left');
  await app.browser.waitUntil(() => app.isShown('#action-modal'), { timeout: 10000, timeoutMsg: 'no confirmation' });
  assert.equal(await menuShown(), false, 'picking an entry closed the menu');
  assert.equal(await app.execute(() => document.getElementById('action-modal-title').textContent), 'Move to Recycle Bin?');
  await app.$('#btn-action-yes').click();
  await app.browser.waitUntil(async () => !(await listedPaths()).includes(target), {
    timeout: 20000,
    timeoutMsg: 'the recycled photo stayed listed',
  });

  // On disk: only that file left its folder, whole into the trash.
  assert.equal(existsSync(target), false);
  assert.deepEqual(trashContents(app), { 'a-2.jpg': target });
  assert.ok(readFileSync(trashedFile(app, 'a-2.jpg')).equals(bytes));
  for (const path of groups.flat().filter((p) => p !== target)) assert.ok(existsSync(path), `${path} stayed`);
  assert.deepEqual((await listedPaths()).sort(), groups.flat().filter((p) => p !== target).sort());
  await app.screenshotBothThemes('after-recycle');
});

test('a menu open when a scan switches to Results by itself closes with that switch', async () => {
  // A list on screen whose scan data is gone, so that a new scan starts without the consent
  // question (a click on it would close the menu before the switch is reached).
  const folder = join(app.home, 'switch');
  const [[first]] = makeExactGroups(folder, [['s-1.jpg', 's-2.jpg']]);
  await scanThroughBridge(app, folder, { similar: false });
  await openResults(app, 1);
  assert.deepEqual(await app.call('clear_database'), { value: null });

  const library = join(app.home, 'library');
  const photos = makeExactGroups(library, [['c-1.jpg', 'c-2.jpg']]).flat();
  const catalog = makeLightroomCatalog(join(app.home, 'Catalogs', 'Main.lrcat'), library, photos);

  // Whenever the menu hides, note which screen was active then.
  await app.execute(() => {
    window.__menuHidden = [];
    const menu = document.getElementById('custom-context-menu');
    new MutationObserver(() => {
      if (menu.classList.contains('hidden')) window.__menuHidden.push(document.querySelector('.nav-item.active')?.dataset.tab);
    }).observe(menu, { attributes: true, attributeFilter: ['class'] });
  });
  await rightClickCard(first);

  // The catalog flow as a Library Scan card starts it; the scanning screen comes without a click.
  await app.execute((path) => {
    window.startCatalogScan('lightroom_classic', path, 'Main', 'exact', 9);
  }, catalog);
  await app.browser.waitUntil(
    async () => {
      const paths = await listedPaths();
      return paths.length === 2 && paths.every((p) => photos.includes(p));
    },
    { timeout: 30000, timeoutMsg: "Results never showed the catalog's group" },
  );
  assert.equal(await menuShown(), false, 'the switch to Results closed the menu');
  assert.deepEqual(await app.execute(() => window.__menuHidden), ['results'], 'it stayed open until Results was chosen');
  await app.screenshotBothThemes('closed-by-switch');
});
