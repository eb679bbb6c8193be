// System Scan, the folders and the similarity level: folders added through the folder dialog,
// a duplicate and a nested folder refused, an outer folder merging the ones inside it, the mode
// select showing and hiding the slider; after a restart the list and the slider are as they were.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from './support/app.mjs';
import { setTimeout as sleep } from 'node:timers/promises';
import { addPath, closeNotice, notice, sourceRows, waitForNotice, waitUntil } from './fixtures/scan-page.mjs';

let app;
let root;
before(async () => {
  app = await startApp('scan-sources');
  root = join(app.home, 'pictures');
  for (const folder of ['Holidays', 'holidays', 'Family/2023', 'Family/2024', 'Work']) {
    mkdirSync(join(root, folder), { recursive: true });
  }
});
after(async () => {
  await app?.stop();
});

const slider = () =>
  app.execute(() => ({
    value: document.getElementById('scan-similarity-slider').value,
    number: document.getElementById('threshold-value-display').textContent,
    recommended: !document.getElementById('threshold-recommended').classList.contains('hidden'),
    shown: !document.getElementById('scan-threshold-control').classList.contains('hidden'),
    stored: localStorage.getItem('qh_threshold'),
  }));

test('an empty list: Start Scan asks for folders first', async () => {
  assert.deepEqual(await sourceRows(app), []);
  assert.equal(await app.isShown('#source-list-container'), false);
  assert.equal(await app.isShown('#scan-actions'), true);
  assert.equal(await app.$('#btn-start-scan').getAttribute('title'), 'Add at least one folder to start scanning.');
  assert.deepEqual(await slider(), { value: '9', number: '9', recommended: true, shown: true, stored: null });
  await app.screenshotBothThemes('empty');
  await app.$('#btn-start-scan').click();
  const n = await waitForNotice(app, 'Select paths first');
  assert.equal(n.text, 'Please add at least one folder to scan. Use "Add Folder" or "Browse" to choose directories.');
  await closeNotice(app);
});

test('folders are added, covered ones refused, inner ones merged', async () => {
  const holidays = join(root, 'Holidays');
  await addPath(app, holidays);
  await addPath(app, join(root, 'holidays')); // another folder on a case-sensitive file system
  await addPath(app, join(root, 'Family/2023'));
  await addPath(app, join(root, 'Family/2024'));
  assert.equal((await notice(app)).shown, false, 'adding without covering says nothing');
  assert.deepEqual(await sourceRows(app), [holidays, join(root, 'holidays'), join(root, 'Family/2023'), join(root, 'Family/2024')]);
  assert.equal(await app.$('#btn-start-scan').getAttribute('title'), '');

  // A source again, once with a trailing separator.
  for (const covered of [`${holidays}/`, join(root, 'Family/2023')]) {
    await addPath(app, covered);
    const n = await waitForNotice(app, 'Already Covered');
    assert.equal(n.kind, 'info');
    await closeNotice(app);
  }
  await addPath(app, join(holidays, 'Beach'));
  const nested = await waitForNotice(app, 'Already Covered');
  assert.equal(nested.text, `This folder is already covered by:\n"${holidays}"`);
  await app.screenshotBothThemes('covered');
  await closeNotice(app);

  await addPath(app, join(root, 'Family'));
  const merged = await waitForNotice(app, 'Folders Merged');
  assert.equal(merged.text, `Added "${join(root, 'Family')}"\nRemoved 2 subfolder(s) that were already covered.`);
  await closeNotice(app);
  assert.deepEqual(await sourceRows(app), [holidays, join(root, 'holidays'), join(root, 'Family')]);

  // A cancelled dialog changes nothing.
  app.writeDialogAnswers([null]);
  await app.$('#btn-browse').click();
  await waitUntil(app, 'the dialog answer to be taken', () => app.pendingDialogAnswers().length === 0);
  await sleep(200);
  assert.equal((await notice(app)).shown, false);
  assert.deepEqual(await sourceRows(app), [holidays, join(root, 'holidays'), join(root, 'Family')]);

  // Removing a row.
  await addPath(app, join(root, 'Work'));
  await app.execute(() => document.querySelectorAll('#source-list .source-remove')[1].click());
  assert.deepEqual(await sourceRows(app), [holidays, join(root, 'Family'), join(root, 'Work')]);
  assert.deepEqual(JSON.parse(await app.execute(() => localStorage.getItem('qh_sources'))), await sourceRows(app));
  assert.equal((await notice(app)).shown, false);
  await app.screenshotBothThemes('list');
});

test('the slider and the mode select', async () => {
  await app.execute(() => {
    const s = document.getElementById('scan-similarity-slider');
    s.value = '5';
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await slider(), { value: '5', number: '5', recommended: false, shown: true, stored: '5' });
  await app.$('#scan-mode-select').selectByAttribute('value', 'exact');
  assert.equal((await slider()).shown, false);
  await app.screenshotBothThemes('exact-mode');
  await app.$('#scan-mode-select').selectByAttribute('value', 'similar');
  assert.equal((await slider()).shown, true);
});

test('after a restart the folders and the level are as they were; the mode is similar again', async () => {
  const before = await sourceRows(app);
  await app.$('#scan-mode-select').selectByAttribute('value', 'exact');
  await app.restart();
  assert.deepEqual(await sourceRows(app), before);
  assert.deepEqual(await slider(), { value: '5', number: '5', recommended: false, shown: true, stored: '5' });
  assert.equal(await app.$('#scan-mode-select').getValue(), 'similar');
  await app.screenshotBothThemes('restarted');
});
