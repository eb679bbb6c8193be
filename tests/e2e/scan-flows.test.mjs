// The System Scan flow on real photo folders: a similar scan asks before it replaces stored
// results, shows listing, fingerprinting and grouping, and ends on Results; an exact scan finds the
// byte-identical copies only; Cancel Scan during fingerprinting empties the library and a new scan
// works; a folder gone since it was added, a library another program holds locked, and a damaged
// library met by the first scan after a start.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, openSync, readdirSync, rmSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { startApp } from './support/app.mjs';
import { DUPLICATES, makeDuplicatesFolder, makeLargeFolder } from './fixtures/scan-images.mjs';
import {
  activeTab,
  addPath,
  closeNotice,
  notice,
  recordScanScreen,
  scanLog,
  scanTexts,
  storedGroups,
  visiblePanes,
  waitForNotice,
  waitUntil,
} from './fixtures/scan-page.mjs';

// The photos are made before the program starts, so that making them does not slow its start.
const fixtures = mkdtempSync(join(tmpdir(), 'dupliscope-e2e-scan-flows-'));
const photos = makeDuplicatesFolder(join(fixtures, 'Photos'));
const large = join(fixtures, 'Large');
makeLargeFolder(large);

let app;
before(async () => {
  app = await startApp('scan-flows');
});
after(async () => {
  await app?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

const consentShown = () => app.isShown('#consent-modal');
const photoCount = async () => (await app.call('get_photo_count')).value;

async function startScan(mode) {
  await app.$('#scan-mode-select').selectByAttribute('value', mode);
  await app.$('#btn-start-scan').click();
}

async function waitForResults() {
  await waitUntil(app, 'the Results view', async () => (await activeTab(app)) === 'results', 60000);
  assert.deepEqual(await visiblePanes(app), ['results-view']);
  assert.equal(await app.isShown('#scanning-screen'), false);
}

async function backToSystemScan() {
  await app.$('.nav-item[data-tab="dashboard"]').click();
  assert.equal(await app.isShown('#selection-screen'), true);
  assert.equal(await app.isShown('#scanning-screen'), false);
}

test('similar scan: consent when results exist, listing, fingerprinting, grouping, then Results', async () => {
  await addPath(app, photos);
  // Results of an earlier scan, stored through the commands.
  assert.equal((await app.call('scan_folders', { folders: [photos] })).error, undefined);
  await app.call('compute_hashes', { similarityNeeded: false, similarityThreshold: null, scanType: null, scanMode: null });
  assert.equal((await app.call('has_scan_results')).value, true);

  // "No, Abort" leaves everything as it was.
  await startScan('similar');
  await waitUntil(app, 'the consent question', consentShown);
  const modal = await app.execute(() => document.querySelector('#consent-modal .modal-content').innerText);
  assert.match(modal, /Start Fresh Scan\?/);
  assert.match(modal, /Previous scan results exist in the database\./);
  await app.screenshotBothThemes('consent');
  await app.$('#btn-consent-no').click();
  assert.equal(await consentShown(), false);
  assert.equal(await app.isShown('#selection-screen'), true);
  assert.equal((await app.call('has_scan_results')).value, true);
  assert.equal(await photoCount(), DUPLICATES.photos);

  await recordScanScreen(app);
  await startScan('similar');
  await waitUntil(app, 'the consent question', consentShown);
  await app.$('#btn-consent-yes').click();
  await waitUntil(app, 'the scanning screen', () => app.isShown('#scanning-screen'));
  const shown = await scanTexts(app);
  assert.equal(shown.folders, 'Scanning: Photos');
  assert.equal(shown.mode, 'Mode: Similar');
  assert.equal(await app.$('#scan-folders').getAttribute('title'), photos);
  await waitForResults();

  const log = await scanLog(app);
  const seen = (status, progress) => log.some(([s, p]) => s === status && (progress === undefined || progress.test(p)));
  assert.ok(seen('Scanning folders...', /^Finding images\.\.\.$/), JSON.stringify(log));
  assert.ok(
    log.some(([, , d]) => d === `Scanning: Photos`),
    'a single folder shows its name without a count',
  );
  assert.ok(seen('Computing fingerprints...', new RegExp(`^Found ${DUPLICATES.photos} images$`)), JSON.stringify(log));
  assert.ok(seen('Computing fingerprints...', new RegExp(`^${DUPLICATES.photos} / ${DUPLICATES.photos} \\(100%\\)$`)), JSON.stringify(log));
  assert.ok(seen('Finding similar photos...', /^(Loading photos\.\.\.|Comparing photos: \d+%)$/), JSON.stringify(log));
  assert.ok(seen('Saving results...', /^Organizing into groups\.\.\.$/), JSON.stringify(log));
  assert.deepEqual(log.at(-1), ['Complete!', 'Redirecting...', 'Preparing results view.']);

  assert.deepEqual(await storedGroups(app), { exact: DUPLICATES.exactGroups, similar: DUPLICATES.similarGroups });
  assert.deepEqual((await app.call('get_scan_metadata')).value?.scan_mode, 'similar');
  assert.equal((await app.call('get_scan_metadata')).value?.scan_type, 'system_scan');
  // The phone's HEIC export is shown like any photo: its thumbnail is a JPEG.
  const heicThumbnail = (await app.call('get_thumbnail', { path: join(photos, 'copies', 'photo-5 phone.heic') })).value;
  assert.deepEqual(heicThumbnail?.slice(0, 3), [0xff, 0xd8, 0xff]);
  await backToSystemScan();
});

test('exact scan of the same folder: exact groups only', async () => {
  await recordScanScreen(app);
  await startScan('exact');
  await waitUntil(app, 'the consent question', consentShown);
  await app.$('#btn-consent-yes').click();
  await waitUntil(app, 'the scanning screen', async () => (await scanTexts(app)).mode === 'Mode: Exact');
  await waitForResults();
  const log = await scanLog(app);
  assert.ok(!log.some(([s]) => s === 'Finding similar photos...' || s === 'Saving results...'), JSON.stringify(log));
  assert.deepEqual(await storedGroups(app), { exact: DUPLICATES.exactGroups, similar: 0 });
  assert.equal((await app.call('get_scan_metadata')).value?.scan_mode, 'exact');
  await backToSystemScan();
});

test('Cancel Scan during fingerprinting: the library is emptied, the selection returns, a new scan works', async () => {
  await app.execute(() => document.querySelector('#source-list .source-remove').click());
  await addPath(app, large);
  await startScan('similar');
  await waitUntil(app, 'the consent question', consentShown);
  await app.$('#btn-consent-yes').click();
  await waitUntil(app, 'fingerprinting', async () => (await scanTexts(app)).status === 'Computing fingerprints...', 60000);
  await app.$('#btn-cancel-scan').click();
  const canceling = await scanTexts(app);
  assert.equal(canceling.cancel, 'Canceling...');
  assert.equal(await app.$('#btn-cancel-scan').isEnabled(), false);
  await waitUntil(app, 'the canceled texts', async () => (await scanTexts(app)).status === 'Scan canceled');
  const canceled = await scanTexts(app);
  assert.equal(canceled.progress, 'No changes were applied.');
  assert.equal(canceled.detail, 'You can start a new scan anytime.');
  await app.screenshotBothThemes('canceled');
  await waitUntil(app, 'the selection screen', () => app.isShown('#selection-screen'), 5000);
  assert.equal(await app.isShown('#scanning-screen'), false);
  assert.equal(await photoCount(), 0);
  assert.equal((await app.call('has_scan_results')).value, false);

  // Again, exact this time: nothing is stored, so nothing is asked.
  await app.execute(() => document.querySelector('#source-list .source-remove').click());
  await addPath(app, photos);
  await startScan('exact');
  await waitForResults();
  assert.equal(await consentShown(), false);
  assert.deepEqual(await storedGroups(app), { exact: DUPLICATES.exactGroups, similar: 0 });
  await backToSystemScan();
});

test('a folder gone since it was added scans as empty; a locked library shows the failure', async () => {
  const gone = join(fixtures, 'Gone');
  makeDuplicatesFolder(gone);
  await app.execute(() => document.querySelector('#source-list .source-remove').click());
  await addPath(app, gone);
  rmSync(gone, { recursive: true });
  await startScan('similar');
  await waitUntil(app, 'the consent question', consentShown);
  await app.$('#btn-consent-yes').click();
  await waitForResults();
  assert.equal(await photoCount(), 0);
  await backToSystemScan();

  // Another program holds the library's write lock: the scan cannot empty the old data.
  await app.execute(() => document.querySelector('#source-list .source-remove').click());
  await addPath(app, photos);
  const holder = spawn('sqlite3', [join(app.dataFolder, 'library.db')], { stdio: ['pipe', 'ignore', 'ignore'] });
  try {
    holder.stdin.write('BEGIN IMMEDIATE;\n');
    await sleep(500);
    await startScan('exact');
    // The scan waits for the lock before it fails: time to see the scanning screen.
    await waitUntil(app, 'the listing', async () => (await scanTexts(app)).status === 'Scanning folders...');
    await app.screenshotBothThemes('scanning');
    await waitUntil(app, 'the failure', async () => (await scanTexts(app)).status === 'Scan Failed', 30000);
    const failed = await scanTexts(app);
    assert.equal(failed.progress, 'database is locked');
    assert.equal(failed.detail, 'An error occurred during scanning.');
    assert.equal(await app.isShown('#scanning-screen'), true);
    assert.equal(await app.$('#btn-cancel-scan').isEnabled(), false);
    await app.screenshotBothThemes('failed');
  } finally {
    holder.stdin.end('ROLLBACK;\n.quit\n');
    await new Promise((done) => (holder.exitCode !== null ? done() : holder.once('exit', done)));
  }
  // The screen keeps the failure until a pane is opened; System Scan then shows the selection.
  await backToSystemScan();
  await startScan('exact');
  await waitForResults();
  assert.deepEqual(await storedGroups(app), { exact: DUPLICATES.exactGroups, similar: 0 });
});

// Overwrites a leaf page of the library's photos table with noise, as a bad sector would; the file
// header and the schema stay sound, so the library opens and the page starts without meeting it.
function damagePhotosLeaf(library) {
  const sql = (query) => execFileSync('sqlite3', [library, query], { encoding: 'utf8' }).trim();
  // Enough rows for several leaves, so that a leaf other than the table's first can be damaged.
  sql(
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 500) " +
      "INSERT INTO photos (path, name, size, file_hash) SELECT '/old/' || n || '.jpg', n || '.jpg', n, 'h' || (n % 50) FROM r",
  );
  const page = Number(sql("SELECT pageno FROM dbstat WHERE name = 'photos' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 1"));
  const size = Number(sql('PRAGMA page_size'));
  assert.ok(page > 1, `a leaf page: ${page}`);
  const noise = Buffer.alloc(size);
  for (let i = 0; i < size; i++) noise[i] = (i * 131 + 17) % 251;
  const fd = openSync(library, 'r+');
  writeSync(fd, noise, 0, size, (page - 1) * size);
  closeSync(fd);
}

// Records every text the message box showed from now on (read with notifyLog).
const recordNotify = () =>
  app.execute(() => {
    window.__notifyLog = [];
    const snap = () => {
      const entry = [document.getElementById('notify-modal-title').textContent, document.getElementById('notify-modal-text').textContent];
      const last = window.__notifyLog.at(-1);
      if (!last || last[0] !== entry[0] || last[1] !== entry[1]) window.__notifyLog.push(entry);
    };
    const observer = new MutationObserver(snap);
    for (const id of ['notify-modal-title', 'notify-modal-text']) {
      observer.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    }
  });
const notifyLog = () => app.execute(() => window.__notifyLog ?? []);

test('a damaged library met by the first scan after a start: the notice stays and the scan runs on a fresh library', async () => {
  await backToSystemScan();
  await app.quit();
  const library = join(app.dataFolder, 'library.db');
  damagePhotosLeaf(library);
  await app.launch();
  assert.equal(await app.isShown('#notify-modal'), false, 'the page starts without meeting the damage');

  await app.execute(() => {
    for (const remove of document.querySelectorAll('#source-list .source-remove')) remove.click();
  });
  await addPath(app, photos);
  await recordScanScreen(app);
  await recordNotify();
  await startScan('exact');
  const ended = async () =>
    (await activeTab(app)) === 'results' || (await notifyLog()).some(([title]) => title !== 'Library set aside');
  await waitUntil(app, 'the scan to end', ended, 60000);
  await app.settle();
  await app.screenshot('damaged-library-scan');
  const boxes = await notifyLog();
  assert.deepEqual(boxes.map(([title]) => title), ['Library set aside'], JSON.stringify(boxes));
  await waitForResults();

  // The scan's first question met the damage: the library went aside, and the fresh one has no
  // results to replace, so nothing was asked and the scan ran on it.
  assert.equal(await consentShown(), false);
  const aside = readdirSync(app.dataFolder).filter((name) => name.startsWith('library.db.damaged-'));
  assert.equal(aside.length, 1, aside.join(', '));
  assert.deepEqual(await storedGroups(app), { exact: DUPLICATES.exactGroups, similar: 0 });
  assert.equal(await photoCount(), DUPLICATES.photos);

  // The set-aside notice is the one message box shown, still open over Results.
  const shown = await notice(app);
  assert.equal(shown.shown, true);
  assert.equal(shown.title, 'Library set aside');
  assert.ok(shown.text.includes(join(app.dataFolder, aside[0])), shown.text);
  assert.match(shown.text, /^The library file was damaged \(database disk image is malformed\) and was set aside as /);
  const log = await scanLog(app);
  assert.ok(!log.some(([status]) => status === 'Scan Failed'), JSON.stringify(log));
  assert.ok(!JSON.stringify([boxes, log]).includes('check database permissions'));
  assert.deepEqual(log.at(-1), ['Complete!', 'Redirecting...', 'Preparing results view.']);
  await closeNotice(app);
});

