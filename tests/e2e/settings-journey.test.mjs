// Settings: the exclusions editor persists across a restart and the next scan honours it; the
// update check against a loopback server shows both outcomes; the history and the scan data are
// cleared through their confirmations. One program start and one restart.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { closeNotice, makeExactGroups, openResults, waitForNotice } from './fixtures/actions-library.mjs';
import { scanThroughBridge } from './fixtures/results-library.mjs';
import { startApp } from './support/app.mjs';

// The update descriptor the loopback server answers: { status, body }.
let descriptor = { status: 200, body: '{}' };
const requests = [];
const server = createServer((request, response) => {
  requests.push(request.url);
  response.writeHead(descriptor.status, { 'Content-Type': 'application/json' });
  response.end(descriptor.body);
});

let app;
let defaults;
before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  process.env.DUPLISCOPE_TEST_UPDATE_URL = `http://127.0.0.1:${server.address().port}`;
  app = await startApp('settings');
  defaults = (await app.call('get_default_exclusions')).value;
});
after(async () => {
  await app?.stop();
  server.close();
});

const exclusionRows = () =>
  app.execute(() =>
    [...document.querySelectorAll('#exclusions-list .exclusion-item')].map((row) => [
      row.querySelector('.exclusion-path').textContent,
      row.querySelector('.exclusion-tag')?.textContent ?? '',
      row.classList.contains('default'),
    ]),
  );

async function openSettings() {
  await app.$('.nav-item[data-tab="settings"]').click();
  await app.browser.waitUntil(() => app.isShown('#settings-view'), { timeout: 5000 });
}

async function waitForRows(expected) {
  await app.browser.waitUntil(async () => JSON.stringify((await exclusionRows()).map((r) => r[0])) === JSON.stringify(expected), {
    timeout: 10000,
    timeoutMsg: `the exclusions never read ${expected.join(', ')}`,
  });
}

test('exclusions: add and remove, persist across a restart, and the next scan skips the folder', async () => {
  assert.ok(defaults.length > 0 && defaults.every((d) => typeof d === 'string'));
  await openSettings();
  await waitForRows(defaults);
  for (const row of await exclusionRows()) assert.deepEqual(row.slice(1), ['Default', true]);
  await app.screenshotBothThemes('settings');

  const root = join(app.home, 'library');
  const skipped = join(root, 'skipme');
  makeExactGroups(root, [['keep-a.jpg', 'keep-b.jpg'], ['skipme/s-a.jpg', 'skipme/s-b.jpg']]);

  app.writeDialogAnswers([skipped, skipped, defaults[0]]);
  await app.$('#btn-add-exclusion').click();
  await waitForRows([...defaults, skipped]);
  assert.deepEqual((await exclusionRows()).at(-1), [skipped, '', false]);
  // The same folder again, and a default entry: nothing changes.
  for (let k = 0; k < 2; k++) {
    await app.$('#btn-add-exclusion').click();
    await app.browser.waitUntil(async () => app.pendingDialogAnswers().length === 1 - k, { timeout: 5000 });
  }
  await waitForRows([...defaults, skipped]);

  // Remove the second default entry.
  const removed = defaults[1];
  await app.execute(() => document.querySelectorAll('#exclusions-list .exclusion-remove')[1].click());
  const edited = [defaults[0], ...defaults.slice(2), skipped];
  await waitForRows(edited);
  assert.deepEqual((await app.call('get_excluded_paths')).value, edited);

  await app.restart();
  await openSettings();
  await waitForRows(edited);
  assert.ok(!(await exclusionRows()).some((r) => r[0] === removed));

  await scanThroughBridge(app, root, { similar: false });
  const groups = (await app.call('get_exact_duplicates')).value;
  assert.deepEqual(groups.map((g) => g.photos.map((p) => p.path).sort()), [[join(root, 'keep-a.jpg'), join(root, 'keep-b.jpg')]]);
  assert.equal((await app.call('get_photo_count')).value, 2, 'nothing under the excluded folder was stored');

  await openSettings();
  await app.$('#btn-reset-exclusions').click();
  await waitForRows(defaults);
  assert.deepEqual((await app.call('get_excluded_paths')).value, defaults);

  // Removing every entry shows the empty note; the program then falls back to the defaults.
  await app.execute(async () => {
    while (document.querySelector('#exclusions-list .exclusion-remove')) {
      document.querySelector('#exclusions-list .exclusion-remove').click();
      await new Promise((r) => setTimeout(r, 30));
    }
  });
  await app.browser.waitUntil(() => app.execute(() => document.getElementById('exclusions-list').textContent === 'No exclusions configured.'), { timeout: 10000 });
  // The saves run one after another: the note shows at once, the last save lands a moment later.
  const stored = async () => JSON.stringify((await app.call('get_excluded_paths')).value);
  await app.browser.waitUntil(async () => (await stored()) === JSON.stringify(defaults), { timeout: 10000, timeoutMsg: 'the stored list never fell back to the defaults' });
  await app.$('#btn-reset-exclusions').click();
  await waitForRows(defaults);
});

test('the update check shows a newer version, then that the program is up to date, then a failure', async () => {
  await openSettings();
  descriptor = { status: 200, body: '{}' };
  const current = (await app.call('check_for_updates')).value.current_version;
  const button = () => app.execute(() => [document.getElementById('btn-check-updates').textContent, document.getElementById('btn-check-updates').disabled]);

  descriptor = { status: 200, body: JSON.stringify({ version: '99.1.0', download_url: 'http://127.0.0.1:1/download' }) };
  await app.$('#btn-check-updates').click();
  await app.browser.waitUntil(() => app.isShown('#update-modal'), { timeout: 15000, timeoutMsg: 'no update offer' });
  assert.equal(requests.at(-1), '/online/update/version-linux.json');
  const offer = await app.execute(() => document.getElementById('update-version-info').innerHTML);
  assert.equal(offer, `Current: <strong>${current}</strong> → Latest: <strong>99.1.0</strong>`);
  assert.deepEqual(await button(), ['Checking...', true], 'the button waits for the answer to the offer');
  await app.screenshotBothThemes('update-modal');
  await app.$('#btn-update-later').click();
  await app.browser.waitUntil(async () => (await button())[0] === 'Check for updates', { timeout: 5000 });
  assert.deepEqual(await button(), ['Check for updates', false]);

  descriptor = { status: 200, body: JSON.stringify({ version: current }) };
  await app.$('#btn-check-updates').click();
  assert.deepEqual(await waitForNotice(app), { kind: 'success', title: 'Up to Date', text: `You're running the latest version (${current}).` });
  assert.equal(await app.isShown('#update-modal'), false);
  await closeNotice(app);

  descriptor = { status: 404, body: 'gone' };
  await app.$('#btn-check-updates').click();
  assert.deepEqual(await waitForNotice(app), { kind: 'error', title: 'Update Check Failed', text: 'Server returned error: 404 Not Found' });
  await closeNotice(app);
  assert.deepEqual(await button(), ['Check for updates', false]);
});

test('clearing the history and the scan data, each behind its confirmation', async () => {
  // A history row: an empty recycle is still logged.
  await app.call('delete_files', { paths: [], permanent: false });
  await app.$('.nav-item[data-tab="dashboard"]').click();
  await openSettings();
  await app.browser.waitUntil(() => app.execute(() => document.querySelectorAll('#history-list .history-item').length === 1), { timeout: 5000 });
  assert.equal(await app.execute(() => document.querySelector('#history-list .history-description').textContent), 'Recycled 0 files · System Scan · Exact');

  await app.$('#btn-clear-history').click();
  await app.browser.waitUntil(() => app.isShown('#clear-history-modal'), { timeout: 5000 });
  await app.screenshotBothThemes('clear-history-modal');
  await app.$('#btn-cancel-clear-history').click();
  assert.equal((await app.call('get_action_history', { limit: 50 })).value.length, 1, 'Cancel keeps the history');
  await app.$('#btn-clear-history').click();
  await app.$('#btn-confirm-clear-history').click();
  await app.browser.waitUntil(() => app.execute(() => document.getElementById('history-list').textContent === 'No actions logged yet.'), { timeout: 5000 });
  assert.deepEqual((await app.call('get_action_history', { limit: 50 })).value, []);

  // Results hold the group of the earlier scan until the data is cleared.
  await openResults(app, 1);
  await openSettings();
  await app.$('#btn-clear-db').click();
  await app.browser.waitUntil(() => app.isShown('#clear-db-modal'), { timeout: 5000 });
  await app.screenshotBothThemes('clear-db-modal');
  await app.$('#btn-confirm-clear-db').click();
  assert.deepEqual(await waitForNotice(app), { kind: 'success', title: 'Data Cleared', text: 'Scan data has been cleared successfully.' });
  await closeNotice(app);
  assert.equal((await app.call('get_photo_count')).value, 0);
  assert.equal(await app.execute(() => document.querySelectorAll('#results-list .duplicate-group:not(.hidden)').length), 0, 'the groups were dropped at once');
  await openResults(app, 0);
  // The exclusions survive the clearing.
  assert.deepEqual((await app.call('get_excluded_paths')).value, defaults);
});
