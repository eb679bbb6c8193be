// Empty Folders on a real tree: nested empty folders, a folder that holds only a hidden file and
// one with a file. Scan, delete, answer the rescan offer both ways, and check the disk: only
// folders that held nothing are removed. One program start.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { closeNotice, waitForNotice } from './fixtures/actions-library.mjs';
import { startApp } from './support/app.mjs';

let app;
let root;
before(async () => {
  app = await startApp('empty');
  root = join(app.home, 'tree');
  for (const folder of ['a/b/c', 'd', 'e', 'f/g', 'h']) mkdirSync(join(root, folder), { recursive: true });
  writeFileSync(join(root, 'e', '.hidden'), 'x');
  writeFileSync(join(root, 'h', 'note.txt'), 'y');
});
after(async () => {
  await app?.stop();
});

const r = (folder) => join(root, folder);

const screenState = () =>
  app.execute(() => ({
    screens: ['empty-cleaner-selection', 'empty-cleaner-loading', 'empty-cleaner-results'].filter((id) => !document.getElementById(id).classList.contains('hidden')),
    title: document.getElementById('empty-results-title').textContent,
    rows: [...document.querySelectorAll('#empty-folder-list .empty-folder-item')].map((row) => [
      row.querySelector('.empty-folder-path').textContent,
      row.classList.contains('selected'),
      row.querySelector('input').checked,
    ]),
    count: document.getElementById('empty-selected-count').textContent,
    deleteButton: [document.getElementById('btn-delete-empty').textContent, document.getElementById('btn-delete-empty').disabled],
  }));

async function waitForScreen(id) {
  await app.browser.waitUntil(async () => JSON.stringify((await screenState()).screens) === JSON.stringify([id]), { timeout: 15000, timeoutMsg: `${id} never showed alone` });
}

const clickRow = (folder) =>
  app.execute((f) => [...document.querySelectorAll('#empty-folder-list .empty-folder-item')].find((row) => row.querySelector('.empty-folder-path').textContent === f).click(), folder);

async function confirmDelete(k) {
  await app.$('#btn-delete-empty').click();
  await app.browser.waitUntil(() => app.isShown('#delete-empty-modal'), { timeout: 5000 });
  const texts = await app.execute(() => [document.getElementById('delete-empty-title').textContent, document.getElementById('delete-empty-text').textContent]);
  assert.deepEqual(texts, [`Delete ${k} empty ${k === 1 ? 'folder' : 'folders'}?`, `${k} ${k === 1 ? 'folder' : 'folders'} will be permanently deleted. This cannot be undone.`]);
  return texts;
}

test('scan, delete, and follow the rescan offer up the tree; nothing that held a file goes', async () => {
  await app.$('.nav-item[data-tab="empty-cleaner"]').click();
  await waitForScreen('empty-cleaner-selection');
  assert.equal(await app.isShown('#btn-scan-empty'), false, 'no scan without a root');
  await app.screenshotBothThemes('start');

  app.writeDialogAnswers([[root, root]]);
  await app.$('#btn-empty-browse').click();
  await app.browser.waitUntil(() => app.isShown('#btn-scan-empty'), { timeout: 5000 });
  assert.deepEqual(await app.execute(() => [...document.querySelectorAll('#empty-source-list .source-path')].map((e) => e.textContent)), [root]);
  await app.screenshotBothThemes('roots');

  await app.$('#btn-scan-empty').click();
  await waitForScreen('empty-cleaner-results');
  let state = await screenState();
  assert.equal(state.title, 'Found 3 empty folders');
  assert.deepEqual(state.rows.map((row) => row[0]), [r('a/b/c'), r('f/g'), r('d')], 'deepest first');
  assert.deepEqual([state.count, state.deleteButton], ['0 selected', ['Delete Selected', true]]);

  // Two of three, then "No, I'm Done": the third stays listed and unselected.
  await clickRow(r('a/b/c'));
  await clickRow(r('d'));
  state = await screenState();
  assert.deepEqual(state.rows, [[r('a/b/c'), true, true], [r('f/g'), false, false], [r('d'), true, true]]);
  assert.deepEqual([state.count, state.deleteButton], ['2 selected', ['Delete Selected (2)', false]]);
  await app.screenshotBothThemes('results');
  await confirmDelete(2);
  await app.screenshotBothThemes('delete-modal');
  await app.$('#btn-confirm-delete-empty').click();
  assert.deepEqual(await waitForNotice(app), { kind: 'success', title: 'Folders Deleted', text: 'Successfully deleted 2 folders.' });
  await closeNotice(app);
  await app.browser.waitUntil(() => app.isShown('#rescan-empty-modal'), { timeout: 5000 });
  await app.screenshotBothThemes('rescan-modal');
  await app.$('#btn-rescan-no').click();
  await waitForScreen('empty-cleaner-results');
  state = await screenState();
  assert.deepEqual(state.rows, [[r('f/g'), false, false]]);
  assert.deepEqual([state.count, state.deleteButton], ['0 selected', ['Delete Selected', true]]);
  assert.equal(existsSync(r('a/b/c')), false);
  assert.equal(existsSync(r('d')), false);
  assert.ok(existsSync(r('a/b')) && existsSync(r('f/g')));

  // The last one, then "Yes, Rescan": the parents that became empty are offered.
  await app.$('#btn-empty-select-all').click();
  assert.equal(await app.execute(() => document.getElementById('btn-empty-select-all').textContent), 'Deselect All');
  await confirmDelete(1);
  await app.$('#btn-confirm-delete-empty').click();
  assert.equal((await waitForNotice(app)).text, 'Successfully deleted 1 folder.');
  await closeNotice(app);
  await app.browser.waitUntil(() => app.isShown('#rescan-empty-modal'), { timeout: 5000 });
  await app.$('#btn-rescan-yes').click();
  assert.deepEqual(await waitForNotice(app), { kind: 'info', title: 'Found Empty Folders', text: 'Found 2 newly empty folders.' });
  await closeNotice(app);
  await waitForScreen('empty-cleaner-results');
  state = await screenState();
  assert.deepEqual(state.rows.map((row) => row[0]), [r('a/b'), r('f')]);

  // Both, rescan: a/ is next; then nothing is left.
  await app.$('#btn-empty-select-all').click();
  await confirmDelete(2);
  await app.$('#btn-confirm-delete-empty').click();
  await waitForNotice(app);
  await closeNotice(app);
  await app.$('#btn-rescan-yes').click();
  assert.equal((await waitForNotice(app)).text, 'Found 1 newly empty folder.');
  await closeNotice(app);
  await app.execute(() => document.querySelector('#empty-folder-list .empty-folder-item').click());
  await confirmDelete(1);
  await app.$('#btn-confirm-delete-empty').click();
  await waitForNotice(app);
  await closeNotice(app);
  await app.$('#btn-rescan-yes').click();
  assert.deepEqual(await waitForNotice(app), { kind: 'success', title: 'All Clean', text: 'No more empty folders found.' });
  await closeNotice(app);
  await waitForScreen('empty-cleaner-selection');

  // On disk: the root, the folder with only a hidden file and the one with a file remain.
  for (const gone of ['a', 'd', 'f']) assert.equal(existsSync(r(gone)), false, `${gone} was removed`);
  assert.ok(existsSync(join(root, 'e', '.hidden')));
  assert.ok(existsSync(join(root, 'h', 'note.txt')));
  assert.ok(existsSync(root));

  // A scan now finds nothing; the root is never listed.
  await app.$('#btn-scan-empty').click();
  assert.deepEqual(await waitForNotice(app), { kind: 'info', title: 'Scan Complete', text: 'No empty folders found in the selected paths.' });
  await closeNotice(app);
  await waitForScreen('empty-cleaner-selection');
});

test('a folder that gains an entry before the delete is reported and kept', async () => {
  mkdirSync(r('late/empty'), { recursive: true });
  await app.$('#btn-scan-empty').click();
  await waitForScreen('empty-cleaner-results');
  writeFileSync(r('late/empty/arrived.txt'), 'z');
  await app.execute(() => document.querySelector('#empty-folder-list .empty-folder-item').click());
  await confirmDelete(1);
  await app.$('#btn-confirm-delete-empty').click();
  const notice = await waitForNotice(app);
  assert.equal(notice.title, 'Delete Failed');
  assert.match(notice.text, new RegExp(`^Failed to delete folders: Deleted 0 folders\\. Errors:\\n${r('late/empty').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: Directory not empty \\(os error 39\\)$`));
  await closeNotice(app);
  await waitForScreen('empty-cleaner-results');
  assert.ok(existsSync(join(r('late/empty'), 'arrived.txt')));
  assert.deepEqual((await screenState()).rows, [[r('late/empty'), true, true]], 'the list and the selection are left as they were');

  // The loading screen as it shows during a long scan, and Clear & New Scan.
  await app.execute(() => {
    for (const id of ['empty-cleaner-selection', 'empty-cleaner-results']) document.getElementById(id).classList.add('hidden');
    document.getElementById('empty-cleaner-loading').classList.remove('hidden');
    document.getElementById('empty-loading-title').textContent = 'Scanning for empty folders...';
    document.getElementById('empty-loading-text').textContent = 'This may take a moment for large directory trees.';
    document.getElementById('btn-cancel-empty-scan').classList.remove('hidden');
  });
  await app.screenshotBothThemes('loading');
  await app.$('#btn-cancel-empty-scan').click();
  await waitForScreen('empty-cleaner-results');
  await app.$('#btn-empty-clear').click();
  await waitForScreen('empty-cleaner-selection');
  assert.equal(await app.isShown('#btn-scan-empty'), false);
  assert.equal(await app.isShown('#btn-view-empty-results'), false);
});
